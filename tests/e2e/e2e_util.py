"""Shared helpers of the end-to-end tests: a program folder of their own for the real binaries,
running them, and reading what they leave behind (session logs, .ovz packages)."""

import os
import shutil
import struct
import subprocess
import tempfile
import zlib

# The folder of the built binaries, set by CTest.
BIN = os.environ.get("DOCKRELAY_BIN", "")

SIGNATURE = b"OVPACK CONTAINER FORMAT 1"
HEADER_SIZE = 54


class ProgramFolder:
    """A temporary folder holding copies of the named binaries; removed when the test ends."""

    def __init__(self, *binaries):
        if not BIN:
            raise RuntimeError("DOCKRELAY_BIN is not set")
        self._temp = tempfile.TemporaryDirectory(prefix="dockrelay-e2e-")
        # The programs find their folder through the executable's real path.
        self.path = os.path.realpath(self._temp.name)
        for name in binaries:
            shutil.copy2(os.path.join(BIN, name), os.path.join(self.path, name))

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def run(self, name, args=(), timeout=60):
        """Runs a binary of the folder from inside it; returns the finished process (bytes)."""
        return subprocess.run([self.file(name), *args], cwd=self.path, capture_output=True,
                              timeout=timeout)

    def cleanup(self):
        self._temp.cleanup()


def read_log(path):
    """The lines of a session log. Every line must end with CR LF; a missing ending fails."""
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\r\n"):
        raise AssertionError(f"{path}: last line is not ended by CR LF")
    lines = data.split(b"\r\n")[:-1] if data else []
    for line in lines:
        if b"\n" in line or b"\r" in line:
            raise AssertionError(f"{path}: stray line break in {line!r}")
    return [line.decode("utf-8") for line in lines]


def split_comma_text(text):
    """Items of a comma text: quoted items may hold anything, "" inside quotes is one quote."""
    if not text.strip():
        return []
    items, i, n = [], 0, len(text)
    while True:
        while i < n and text[i] <= " ":
            i += 1
        item = ""
        if i < n and text[i] == '"':
            i += 1
            while i < n and not (text[i] == '"' and text[i + 1:i + 2] != '"'):
                i += 2 if text[i] == '"' else 1
                item += text[i - 1]
            i += 1
        else:
            while i < n and text[i] > " " and text[i] != ",":
                item += text[i]
                i += 1
        items.append(item)
        while i < n and text[i] <= " ":
            i += 1
        if i >= n or text[i] != ",":
            return items
        i += 1


def read_ovz(path):
    """An independent reader of the package format. Returns (header fields, index lines,
    {entry name: content}); raises AssertionError when the file does not follow the format."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER_SIZE:
        raise AssertionError(f"{path}: shorter than the header")
    if data[0] != 25 or data[1:26] != SIGNATURE:
        raise AssertionError(f"{path}: bad signature {data[:26]!r}")
    total, reserved, created, index_offset, index_size, index_comp = struct.unpack_from(
        "<IIdIII", data, 26)
    header = {"total": total, "reserved": reserved, "created": created,
              "index_offset": index_offset, "index_size": index_size,
              "index_comp": index_comp}
    if total != len(data):
        raise AssertionError(f"{path}: total size {total} but file has {len(data)} bytes")
    if index_offset + index_comp != len(data):
        raise AssertionError(f"{path}: the index does not end the file")
    index = zlib.decompress(data[index_offset:index_offset + index_comp])
    if len(index) != index_size:
        raise AssertionError(f"{path}: index text is {len(index)} bytes, header says {index_size}")
    lines = index.decode("utf-8").split("\r\n")
    if lines[-1] != "":
        raise AssertionError(f"{path}: last index line is not ended by CR LF")
    lines = lines[:-1]
    values = {}
    for line in lines:
        name, _, value = line.partition("=")
        values[name.lower()] = value
    entries = {}
    for name in split_comma_text(values.get("files", "")):
        offset = int(values[(name + "\\offset").lower()])
        size = int(values[(name + "\\size").lower()])
        comp = int(values[(name + "\\compsize").lower()])
        content = zlib.decompress(data[offset:offset + comp])
        if len(content) != size:
            raise AssertionError(f"{path}: entry {name} is {len(content)} bytes, index says {size}")
        entries[name] = content
    return header, lines, entries
