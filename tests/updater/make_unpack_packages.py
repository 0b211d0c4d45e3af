"""Makes the ZIP packages of the unpack tests with the zip program and writes them into a C++
source file as string constants, so that the tests have the same packages on every platform.

Usage: make_unpack_packages.py OUTPUT.cpp ZIP-PROGRAM
"""
import os
import subprocess
import sys
import tempfile
import time


def stage(folder, name, data, mode=None, local_time=None):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    if mode is not None:
        os.chmod(path, mode)
    if local_time is not None:
        moment = time.mktime(local_time + (0, 0, -1))
        os.utime(path, (moment, moment))


def zip_into(folder, arguments):
    # -X leaves out the extra fields, Unix times among them: the entries carry the local time of
    # the classic header alone, which reads the same in every time zone.
    subprocess.run([sys.argv[2], "-q", "-X"] + arguments, cwd=folder, check=True)


def layout(folder):
    stage(folder, "bin/dockrelay", b"new program", 0o755, (2001, 2, 3, 4, 5, 6))
    stage(folder, "docs/notes/readme.txt", b"read me")
    stage(folder, "top.txt", b"top")
    # -r stores the folders as entries of their own as well.
    zip_into(folder, ["-r", "-P", "6382", "pkg.zip", "bin", "docs", "top.txt"])


def failing(folder):
    stage(folder, "wrongpass.txt", b"new wrongpass")
    stage(folder, "good.txt", b"new good")
    stage(folder, "damaged.txt", b"D" * 4096)
    stage(folder, "logs", b"a file where the program folder has a folder")
    zip_into(folder, ["-P", "9999", "pkg.zip", "wrongpass.txt"])
    zip_into(folder, ["-P", "6382", "pkg.zip", "good.txt", "logs"])
    # Stored without compression and encryption, so that a test can find its data and spoil it.
    zip_into(folder, ["-0", "pkg.zip", "damaged.txt"])


def linked(folder):
    stage(folder, "linked.txt", b"inside")
    zip_into(folder, ["-P", "6382", "pkg.zip", "linked.txt"])


PACKAGES = [("LayoutPackage", layout), ("FailingPackage", failing), ("LinkedPackage", linked)]


def main():
    lines = [
        "// Made by tests/updater/make_unpack_packages.py with the zip program.",
        '#include "tests/updater/UnpackPackages.h"',
        "",
    ]
    for name, make in PACKAGES:
        with tempfile.TemporaryDirectory() as folder:
            make(folder)
            with open(os.path.join(folder, "pkg.zip"), "rb") as package:
                data = package.read()
        lines.append("extern const std::string_view %s(" % name)
        for start in range(0, len(data), 24):
            lines.append('    "%s"' % "".join("\\x%02x" % b for b in data[start:start + 24]))
        lines.append("    , %d);" % len(data))
    with open(sys.argv[1] + ".new", "w") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(sys.argv[1] + ".new", sys.argv[1])


main()
