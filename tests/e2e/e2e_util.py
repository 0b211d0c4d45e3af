"""Shared helpers of the end-to-end tests: a program folder of their own for the real binaries,
running them (the service in the foreground, as its user unit runs it), and reading what they leave
behind (session logs, .ovz packages)."""

import datetime
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse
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


# --- Running the service program in the foreground -----------------------------------------------

# A line of DockRelay's log after its start-up: "ddd yy/MM/DD HH:nn:SS.zzz" and two blanks, with the
# locale's day name and separators.
STAMP = re.compile(r"^\S+ \d\d(\D)\d\d\1\d\d \d\d(\D)\d\d\2\d\d\.\d{3}  ")
# The tag of a line written on behalf of an object: "[TClass @address] ".
TAG = re.compile(r"^\[(\w+) @-?\d+\] ")


def loopback_port(url):
    """The port of a server address that the build fixes, such as http://127.0.0.1:47802/."""
    parsed = urllib.parse.urlsplit(url)
    if parsed.hostname not in ("127.0.0.1", "localhost"):
        raise unittest.SkipTest(f"the build posts to {url}, not to a loopback server of the test")
    return parsed.port or 80


def user_domain():
    """The workstation's domain as the Linux backend finds it: the part of the host name after its
    first dot, else of the host's canonical name, else empty."""
    host = socket.gethostname()
    domain = host.partition(".")[2]
    if domain or not host:
        return domain
    try:
        canonical = socket.getaddrinfo(host, None, flags=socket.AI_CANONNAME)[0][3]
    except OSError:
        return ""
    return canonical.partition(".")[2]


def service_environment(work):
    """The environment of a service run: both registry hives in folders below work (never the
    machine's or the user's own), no systemd manager or session bus to talk to, the C locale."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("NOTIFY_SOCKET", "INVOCATION_ID", "LISTEN_FDS", "LISTEN_PID",
                           "JOURNAL_STREAM", "WATCHDOG_USEC", "WATCHDOG_PID", "LANG", "LANGUAGE")
           and not name.startswith("LC_")}
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, exist_ok=True)
    env.update({
        "ORVANE_REGISTRY_LOCAL_MACHINE": os.path.join(work, "registry-lm") + "/",
        "ORVANE_REGISTRY_CURRENT_USER": os.path.join(work, "registry-cu") + "/",
        "XDG_RUNTIME_DIR": runtime,
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "no-bus"),
        "LC_ALL": "C",
    })
    return env


def write_registry_value(root, key, name, value):
    """A string value of the folder-tree registry: key = folders below root, value = one file."""
    folder = os.path.join(root, *key.split("\\"))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(value + "\n")


class NotifySocket:
    """The Unix datagram socket a Type=notify unit's manager listens on (NOTIFY_SOCKET)."""

    def __init__(self, path):
        self.path = path
        self.messages = []
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._socket.bind(path)

    def receive(self, timeout):
        """Collects the datagrams that arrive within timeout seconds (at most); returns the new
        ones, each split into its lines."""
        new = []
        ready, _, _ = select.select([self._socket], [], [], timeout)
        while ready:
            new.extend(self._socket.recv(4096).decode().split("\n"))
            ready, _, _ = select.select([self._socket], [], [], 0)
        self.messages.extend(new)
        return new

    def close(self):
        self._socket.close()


class ServiceProcess:
    """The program run in the foreground as a per-user unit would run it: NOTIFY_SOCKET set,
    stdout and stderr into files, stopped by SIGTERM."""

    def __init__(self, folder, env, name="dockrelay"):
        self.folder = folder
        # One socket per run: a later run beside an earlier one must not find the path taken.
        self.notify = NotifySocket(tempfile.mktemp(prefix=name + "-notify-",
                                                   dir=env["XDG_RUNTIME_DIR"]))
        self.stdout_path = folder.file(name + ".stdout")
        self.stderr_path = folder.file(name + ".stderr")
        env = dict(env, NOTIFY_SOCKET=self.notify.path)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([folder.file(name)], cwd=folder.path, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def wait_ready(self, timeout):
        """True once READY=1 arrived; False when the process ended or the time ran out first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "READY=1" in self.notify.receive(0.1):
                return True
            if self.process.poll() is not None:
                return "READY=1" in self.notify.receive(0)
        return False

    def wait(self, timeout):
        """The exit code; kills the process when it does not end in time."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"the program did not end within {timeout} s")

    def stop(self, timeout=15):
        """SIGTERM, then the exit code."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.wait(timeout)
        self.notify.receive(0)
        return code

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.notify.close()


class MovedClock:
    """The wall clock of the processes started with environment(env): libfaketime reads its offset
    from a file on every query, so the test moves it forward while they run, to bring a job that is
    due minutes later forward to now. Monotonic clocks keep real time: waits and timeouts do too.
    The library is the one CTest names in DOCKRELAY_FAKETIME."""

    def __init__(self, folder):
        self.library = os.environ.get("DOCKRELAY_FAKETIME", "")
        if not os.path.isfile(self.library):
            raise AssertionError(
                f"no libfaketime ({self.library!r}); scripts/install-deps installs it")
        self.path = os.path.join(folder, "clock-offset")
        self.offset = 0
        self.advance(0)

    def advance(self, seconds):
        """Moves the clock seconds further ahead of the real one."""
        self.offset += seconds
        temporary = self.path + ".new"
        with open(temporary, "w") as f:
            f.write(f"+{self.offset}\n")
        os.replace(temporary, self.path)  # a reader never sees a half-written offset

    def now(self):
        """The local time the processes read now."""
        return datetime.datetime.now() + datetime.timedelta(seconds=self.offset)

    def environment(self, env):
        # The sanitizers' runtime wants to come first among the loaded libraries; the preloaded
        # clock comes before it and does not disturb it.
        asan = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        preload = " ".join(filter(None, [self.library, env.get("LD_PRELOAD")]))
        return dict(env, LD_PRELOAD=preload, FAKETIME_TIMESTAMP_FILE=self.path,
                    FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1", ASAN_OPTIONS=asan)


def log_texts(path, complete=True):
    """The texts of a DockRelay session log: session lines as they are, every other line without
    its time stamp, which it must carry. complete=False reads a log that is still being written:
    a last line without its CR LF is left out and missing files read as empty."""
    if complete:
        lines = read_log(path)
    else:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        lines = [line.decode("utf-8", "replace") for line in data.split(b"\r\n")[:-1]]
    texts = []
    for line in lines:
        if line.startswith("[SESSION "):
            texts.append(line)
            continue
        stamp = STAMP.match(line)
        if not stamp:
            raise AssertionError(f"{path}: line without its time stamp: {line!r}")
        texts.append(line[stamp.end():])
    return texts


def untagged(text, cls):
    """The text of a line tagged with an object of class cls, or None for any other line."""
    tag = TAG.match(text)
    return text[tag.end():] if tag and tag.group(1) == cls else None


def wait_until(condition, timeout, interval=0.1):
    """Polls condition until it gives a true value, which is returned; None after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(interval)
