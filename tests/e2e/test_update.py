"""svcupdate's whole update seen from outside: the real binary fetches its package from a local
HTTP server, unpacks it over a temporary program folder and drives a service that does not exist
(so every state check reads 0), and reports failures with exit code 1.

svcupdate fetches below the update server address that the build fixes (DOCKRELAY_UPDATE_URL) and
takes no other. Each test's copy of the binary has that address rewritten in place to its own
loopback server, as a build for that server would have it; nothing else of the binary changes."""

import http.server
import os
import random
import re
import stat
import subprocess
import sys
import threading
import time
import unittest
import zipfile

import e2e_util

APP_ID = "dalwendockrelay3"
SERVICE = "DockRelayE2eNoSuchService"
PASSWORD = "6382"
UPDATE_URL = os.environ.get("DOCKRELAY_UPDATE_URL", "http://update.quillon.example/")
if not UPDATE_URL.endswith("/"):
    UPDATE_URL += "/"
PACKAGE_PATH = "/" + APP_ID + ".pkg"

TAG = r"\[TWUServiceUpdater @\d+\] "
BANNER_LINES = 6


class PackageServer:
    """A loopback HTTP server answering GET requests from a table of address -> (status, body),
    404 for anything else, and recording every request line."""

    def __init__(self):
        self.answers = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.requestline, list(self.headers.items())))
                status, body = server.answers.get(self.path, (404, b"not here\n"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        self._running = True

    def stop(self):
        if self._running:
            self._running = False
            self._httpd.shutdown()
            self._httpd.server_close()


def point_at_server(binary, port):
    """Rewrites the update server address built into binary to http://127.0.0.1:port/, padding
    the rest of the constant with NUL bytes. False when the built-in address is too short."""
    old = UPDATE_URL.encode() + b"\0"
    new = f"http://127.0.0.1:{port}/".encode()
    if len(new) >= len(old):
        return False
    with open(binary, "rb") as f:
        data = f.read()
    if data.count(old) != 1:
        raise AssertionError(f"{binary}: the update address {UPDATE_URL} is not built in once")
    with open(binary, "wb") as f:
        f.write(data.replace(old, new + b"\0" * (len(old) - len(new))))
    return True


def run_zip(folder, *args):
    subprocess.run(["zip", "-q", *args], cwd=folder, check=True)


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.folder = e2e_util.ProgramFolder("svcupdate")
        self.addCleanup(self.folder.cleanup)
        self.stage = self.folder.file("..", os.path.basename(self.folder.path) + "-stage")
        os.mkdir(self.stage)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.stage], check=True))
        self.server = PackageServer()
        self.addCleanup(self.server.stop)
        if not point_at_server(self.folder.file("svcupdate"), self.server.port):
            self.skipTest(f"the built-in update address {UPDATE_URL} is too short to rewrite")
        self.log = self.folder.file("logs", "svcupdate.olog")

    def run_update(self):
        return self.folder.run("svcupdate", [APP_ID, SERVICE], timeout=120)

    def stage_file(self, name, data, mode=0o644, mtime=None):
        path = os.path.join(self.stage, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def write(self, name, data):
        with open(self.folder.file(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.folder.file(name), "rb") as f:
            return f.read()

    def log_lines(self):
        return e2e_util.read_log(self.log)

    def assertServiceSequence(self, lines):
        expected = []
        for name in ("StopService", "StartService"):
            expected += [f"{name}:...", "  0", "  checking status 0 attempt 1", f"{name}: Done"]
        self.assertEqual(len(lines), len(expected), lines)
        for line, text in zip(lines, expected):
            self.assertRegex(line, "^" + TAG + re.escape(text) + "$")

    def stage_package(self, outside, keep_password):
        """The package of the installing tests, with keep.txt under keep_password; returns it."""
        # 2001-02-03 04:05:06 local time: an even second, which ZIP keeps exactly.
        mtime = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))
        self.stage_file("bin/dockrelay", b"new program", 0o755, mtime)
        self.stage_file("docs/notes/readme.txt", b"read me")
        self.stage_file("keep.txt", b"new keep")
        # Names a careless unpacker would write outside the program folder, and folder entries.
        package = os.path.join(self.stage, "pkg.zip")
        with zipfile.ZipFile(package, "w") as z:
            z.writestr("../" + outside, b"up one")
            z.writestr("/tmp/abs-" + outside, b"absolute")
            z.writestr("Y:" + outside, b"drive")
            z.writestr("dots/..", b"dot dot")
            z.writestr("dots/.", b"dot")
            z.writestr("emptydir/", b"")
        run_zip(self.stage, "-r", "-P", PASSWORD, "pkg.zip", "bin", "docs")
        run_zip(self.stage, "-P", keep_password, "pkg.zip", "keep.txt")
        with open(package, "rb") as f:
            served = f.read()
        self.server.answers[PACKAGE_PATH] = (200, served)
        return served, mtime

    def test_installs_the_package_bare_and_skips_names_that_point_elsewhere(self):
        outside = f"escape-{random.randrange(10**9)}.txt"
        # The installed version and an earlier run's archive.
        self.write("dockrelay", b"old program")
        self.write(APP_ID + ".zip", b"leftover of an earlier run")
        served, mtime = self.stage_package(outside, PASSWORD)

        result = self.run_update()

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(result.stdout.decode().split("\n")), BANNER_LINES + 1, result.stdout)
        self.assertEqual(self.server.requests, [(
            f"GET {PACKAGE_PATH} HTTP/1.0", [("Host", f"127.0.0.1:{self.server.port}")])])
        self.assertEqual(self.read(APP_ID + ".zip"), served)
        self.assertEqual(self.read("dockrelay"), b"new program")
        self.assertTrue(os.stat(self.folder.file("dockrelay")).st_mode & stat.S_IXUSR)
        self.assertEqual(os.stat(self.folder.file("dockrelay")).st_mtime, mtime)
        self.assertEqual(self.read("readme.txt"), b"read me")
        self.assertEqual(self.read("keep.txt"), b"new keep")
        self.assertEqual(sorted(os.listdir(self.folder.path)), sorted([
            "svcupdate", "logs", APP_ID + ".zip", "dockrelay", "readme.txt", "keep.txt"]))
        parent = os.path.dirname(self.folder.path.rstrip(os.sep))
        self.assertFalse(os.path.exists(os.path.join(parent, outside)))
        self.assertFalse(os.path.exists("/tmp/abs-" + outside))

        lines = self.log_lines()[1:-1]
        skipped = [line for line in lines if "UnpackPackage: skipped the entry" in line]
        self.assertEqual(len(skipped), 5, lines)
        self.assertServiceSequence([line for line in lines if line not in skipped])

    def test_an_entry_that_cannot_be_unpacked_installs_nothing_and_restarts_the_service(self):
        outside = f"escape-{random.randrange(10**9)}.txt"
        self.write("dockrelay", b"old program")
        self.write("keep.txt", b"old keep")
        self.stage_package(outside, "wrong")

        result = self.run_update()

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"keep.txt", result.stdout)
        self.assertEqual(self.read("dockrelay"), b"old program")
        self.assertEqual(self.read("keep.txt"), b"old keep")
        self.assertEqual(sorted(os.listdir(self.folder.path)), sorted([
            "svcupdate", "logs", APP_ID + ".zip", "dockrelay", "keep.txt"]))
        lines = self.log_lines()
        self.assertTrue(any("the entry 'keep.txt' could not be unpacked" in line
                            for line in lines), lines)
        self.assertIn("--- EXCEPTION ---", lines)
        self.assertServiceSequence([line for line in lines if re.match(TAG, line)
                                    and "UnpackPackage:" not in line])

    def test_an_error_status_ends_the_run_before_the_service_is_touched(self):
        self.write(APP_ID + ".zip", b"leftover of an earlier run")
        for status in (404, 500):
            with self.subTest(status=status):
                self.server.answers[PACKAGE_PATH] = (status, b"version=9\n")
                os.makedirs(self.folder.file("logs"), exist_ok=True)
                open(self.log, "wb").close()
                result = self.run_update()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                console = result.stdout.decode().split("\n")[BANNER_LINES:]
                self.assertEqual(len(console), 3, console)
                self.assertIn(str(status), console[0])
                self.assertEqual(console[1:], ["EHttpError", ""])
                lines = self.log_lines()
                self.assertFalse(any("StopService" in line or "StartService" in line
                                     for line in lines), lines)
                block = lines.index("--- EXCEPTION ---")
                self.assertEqual(lines[block + 1:block + 3],
                                 ["An error ocurred in: ", "class: EHttpError"])
                self.assertEqual(lines[block + 3], "mesg.: " + console[0])
                # The leftover went before the download.
                self.assertNotEqual(self.read(APP_ID + ".zip"), b"leftover of an earlier run")

    def test_no_server_ends_the_run_before_the_service_is_touched(self):
        self.server.stop()
        result = self.run_update()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stdout.decode().split("\n")[BANNER_LINES + 1:], ["EHttpError", ""])
        self.assertFalse(any("Service" in line for line in self.log_lines()))

    def test_an_archive_that_is_not_a_zip_still_restarts_the_service(self):
        self.server.answers[PACKAGE_PATH] = (200, b"<html>an error page served as 200</html>")

        result = self.run_update()

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        console = result.stdout.decode().split("\n")[BANNER_LINES:]
        self.assertEqual(console[1:], ["EServiceUpdaterError", ""])
        self.assertIn(APP_ID + ".zip", console[0])
        lines = self.log_lines()
        self.assertServiceSequence(lines[1:9])
        self.assertEqual(lines[9:13], ["--- EXCEPTION ---", "An error ocurred in: ",
                                       "class: EServiceUpdaterError", "mesg.: " + console[0]])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
