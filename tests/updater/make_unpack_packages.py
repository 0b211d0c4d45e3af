"""Makes the ZIP packages of the unpack tests with the zip program and writes them into a C++
source file as string constants, so that the tests have the same packages on every platform.

Usage: make_unpack_packages.py OUTPUT.cpp ZIP-PROGRAM
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile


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


def failing(last_name, last_data, last_arguments):
    # good.txt goes first, so that it is unpacked before the entry that fails.
    def make(folder):
        stage(folder, "good.txt", b"new good")
        stage(folder, last_name, last_data)
        zip_into(folder, ["-P", "6382", "pkg.zip", "good.txt"])
        zip_into(folder, last_arguments + ["pkg.zip", last_name])
    return make


def enciphered(folder):
    stage(folder, "stored.txt", b"stored and enciphered")
    stage(folder, "deflated.txt", b"deflated and enciphered, line after line\n" * 400)
    zip_into(folder, ["-0", "-P", "6382", "pkg.zip", "stored.txt"])
    zip_into(folder, ["-9", "-P", "6382", "pkg.zip", "deflated.txt"])


def crafted(entries):
    # Names and attributes that the zip program would not store; Python's zipfile writes them as
    # given, without encryption: (name, data, made-on system, external attributes).
    def make(folder):
        with zipfile.ZipFile(os.path.join(folder, "pkg.zip"), "w") as package:
            for name, data, system, attributes in entries:
                info = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
                info.create_system = system
                info.external_attr = attributes
                package.writestr(info, data)
    return make


DOS, UNIX = 0, 3
REFUSED_NAMES = [
    "Y:outside.txt", "C:/outside.txt", "dockrelay.exe:stream", "/absolute.txt", "\\absolute.txt",
    "../up.txt", "docs/../../up.txt", "..\\up.txt", "NUL.txt", "com1", "what?.txt", "trailing.",
    "dockrelay.0.~svcupdate",
]


def linked(folder):
    stage(folder, "linked.txt", b"inside")
    zip_into(folder, ["-P", "6382", "pkg.zip", "linked.txt"])


PACKAGES = [
    ("LayoutPackage", layout),
    ("WrongPasswordPackage", failing("wrongpass.txt", b"new wrongpass", ["-P", "9999"])),
    # Stored without compression and encryption, so that a test can find its data and spoil it.
    ("DamagedPackage", failing("damaged.txt", b"D" * 4096, ["-0"])),
    ("FileOverFolderPackage", failing("logs", b"a file where the program folder has a folder",
                                      ["-P", "6382"])),
    ("LinkedPackage", linked),
    ("EncipheredPackage", enciphered),
    ("RefusedNamesPackage", crafted([(name, b"refused", DOS, 0) for name in REFUSED_NAMES]
                                    + [("fine/ok.txt", b"ok", DOS, 0)])),
    ("FolderEntriesPackage", crafted([
        ("tools", b"", DOS, 0x10),
        ("unixtools", b"", UNIX, (0o040755 << 16) | 0x10),
        ("ok.txt", b"ok", DOS, 0),
    ])),
    ("UnixModesPackage", crafted([
        ("none.txt", b"none", UNIX, 0o100000 << 16),
        ("readonly.txt", b"read only", UNIX, 0o100444 << 16),
        ("script.sh", b"script", UNIX, 0o100750 << 16),
    ])),
]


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
    lines.append("extern const std::vector<std::string> RefusedNames{")
    for name in REFUSED_NAMES:
        lines.append('    "%s",' % "".join("\\x%02x" % b for b in name.encode()))
    lines.append("};")
    with open(sys.argv[1] + ".new", "w") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(sys.argv[1] + ".new", sys.argv[1])


main()
