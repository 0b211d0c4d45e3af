"""End to end: a running DockRelay asks the update server, which names another version; DockRelay
hands over to svcupdate, which fetches the package from the same server and unpacks it beside
them. The first check comes three minutes after the service starts: the service runs under a wall
clock that the test moves past that point (libfaketime), so the test takes seconds."""

import http.server
import os
import subprocess
import tempfile
import threading
import unittest

import e2e_util

APP_ID = "dalwendockrelay3"


class UpdateServer(http.server.ThreadingHTTPServer):
    """Answers the version check with another version and serves the package."""

    def __init__(self, port, package):
        self.checks = []
        self.downloads = []
        self.package = package
        super().__init__(("127.0.0.1", port), UpdateHandler)


class UpdateHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.server.checks.append(self.path)
        self._answer(b"version=9.9.9.9\r\nblocked=0\r\n")

    def do_GET(self):
        self.server.downloads.append(self.path)
        if self.path == f"/{APP_ID}.pkg":
            self._answer(self.server.package)
        else:
            self.send_error(404)

    def _answer(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class HandOverTest(unittest.TestCase):
    def test_announced_version_starts_svcupdate_which_installs_the_package(self):
        folder = e2e_util.ProgramFolder("dockrelay", "svcupdate")
        self.addCleanup(folder.cleanup)
        work = tempfile.TemporaryDirectory(prefix="dockrelay-e2e-work-")
        self.addCleanup(work.cleanup)
        for name in ("recorders.sign", "dockrelay.config"):
            with open(os.path.join(e2e_util.BIN, name), "rb") as src, \
                    open(folder.file(name), "wb") as dst:
                dst.write(src.read())

        # The package: one file in a folder, encrypted as the updater expects.
        source = os.path.join(work.name, "pkg")
        os.makedirs(os.path.join(source, "bin"))
        with open(os.path.join(source, "bin", "NEWS.txt"), "w") as f:
            f.write("version 9.9.9.9\n")
        archive = os.path.join(work.name, "package.zip")
        subprocess.run(["zip", "-q", "-r", "-P", "6382", archive, "bin"], cwd=source, check=True)
        with open(archive, "rb") as f:
            package = f.read()

        port = e2e_util.loopback_port(os.environ["DOCKRELAY_UPDATE_URL"])
        server = UpdateServer(port, package)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        clock = e2e_util.MovedClock(work.name)
        service = e2e_util.ServiceProcess(
            folder, clock.environment(e2e_util.service_environment(work.name)))
        self.addCleanup(service.close)
        self.assertTrue(service.wait_ready(30), service.stderr())

        # The first pass has run (without an outbox the service warns at the start and twice in
        # that pass), and the check is not due yet.
        log = folder.file("logs", "dockrelay.olog")
        self.assertIsNotNone(e2e_util.wait_until(
            lambda: e2e_util.log_texts(log, complete=False).count(
                "WARNING: UploaderOutbox IS UNDEFINED") >= 3, 30), "the first pass did not run")
        self.assertEqual(server.checks, [])
        self.assertNotIn("Checking for new versions",
                         [e2e_util.untagged(t, "TQuillonDockRelay")
                          for t in e2e_util.log_texts(log, complete=False)])

        clock.advance(4 * 60)
        installed = folder.file("NEWS.txt")
        self.assertIsNotNone(e2e_util.wait_until(lambda: os.path.exists(installed), 60),
                             "svcupdate did not install the package")
        updater_log = folder.file("logs", "svcupdate.olog")
        self.assertIsNotNone(e2e_util.wait_until(
            lambda: os.path.exists(updater_log) and
            any(line.startswith("[SESSION END") for line in e2e_util.read_log(updater_log)), 30))

        self.assertEqual(len(server.checks), 1)
        self.assertRegex(server.checks[0], r"^/webupdate\.php3\?ck=\d+&")
        self.assertIn(f"&id={APP_ID}&appver=3.0.29.0", server.checks[0])
        self.assertEqual(server.downloads, [f"/{APP_ID}.pkg"])
        with open(installed) as f:
            self.assertEqual(f.read(), "version 9.9.9.9\n")

        texts = e2e_util.log_texts(log, complete=False)
        own = [e2e_util.untagged(t, "TQuillonDockRelay") for t in texts]
        self.assertIn("Checking for new versions", own)
        self.assertIn("Newest version is 9.9.9.9", own)
        self.assertIn("upgrading from 3.0.29.0 to 9.9.9.9", texts)
        self.assertIn("calling updater...", own)
        self.assertIn(folder.file("svcupdate") + " executed.", own)

        updater = [e2e_util.untagged(line, "TWUServiceUpdater")
                   for line in e2e_util.read_log(updater_log)]
        self.assertIn("StopService:...", updater)
        self.assertIn("StartService: Done", updater)

        self.assertEqual(service.stop(15), 0, service.stderr())


if __name__ == "__main__":
    unittest.main()
