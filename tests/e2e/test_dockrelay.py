"""DockRelay seen from outside: the real binary runs in the foreground in a temporary program
folder, as its user unit runs it (NOTIFY_SOCKET, SIGTERM), with a .config file, a local queue, a
pinned drive that comes and goes, and an error-report server of its own on 127.0.0.1; the tests
check the outbox, the heartbeat, the .meta files, the recorder's id file, the log and the posted
report byte for byte.

The error-report server address is fixed by the build (DOCKRELAY_ERRORREPORT_URL); CTest passes it
in, and the tests listen on its loopback port."""

import datetime
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree

import e2e_util

APP_ID = "dalwendockrelay3"
VERSION = "3.0.29.0"
ERRORREPORT_URL = os.environ.get("DOCKRELAY_ERRORREPORT_URL", "http://errors.quillon.example/")
CURRENT_VERSION_KEY = "Software\\Microsoft\\Windows NT\\CurrentVersion"
ORGANIZATION = "Acme & Sons"
# Written into the .config as UTF-8; a .meta file declares iso-8859-1 and carries it as &#xE9;.
LOCATION = "Sala Ré-2"
LOCATION_XML = "Sala R&#xE9;-2"

READY_TIMEOUT = 20
# Seconds the clock moves past a step the service sets five seconds off (due once they have passed).
SKIP_FIVE_SECONDS = 6
STOP_TIMEOUT = 15

REPORT_ID = re.compile(rf"^err_{APP_ID}_{re.escape(VERSION)}_\d{{8}}\.\d{{6}}\.(\d{{4}})$")
BOUNDARY = re.compile(r"^[0-9A-F]{8}_Synapse_boundary$")
SCRIBE_ID = re.compile(
    r"^(\d+)-(\d{6})-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")


class ReportServer:
    """A loopback HTTP server that keeps every request as the raw bytes it received, together with
    the report file of the program folder that the request names, as it lay on disk while the
    request was served; it answers each request with the status given."""

    def __init__(self, port, status, logs_folder):
        self.status = status
        self.logs_folder = logs_folder
        self.requests = []  # (raw request, bytes of the named report file or None)
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(("127.0.0.1", port))
        self._socket.listen(8)
        self._socket.settimeout(0.2)
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while self._running:
            try:
                connection, _ = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with connection:
                connection.settimeout(10)
                try:
                    raw = self._read_request(connection)
                except (OSError, ValueError):
                    continue
                self.requests.append((raw, self._report_named_by(raw)))
                body = b"stored\n" if self.status == 200 else b"server error\n"
                reason = b"OK" if self.status == 200 else b"Internal Server Error"
                connection.sendall(b"HTTP/1.0 %d %s\r\nContent-Type: text/plain\r\n"
                                   b"Content-Length: %d\r\n\r\n%s"
                                   % (self.status, reason, len(body), body))

    @staticmethod
    def _read_request(connection):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                raise ValueError("connection closed inside the header")
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = connection.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body

    def _report_named_by(self, raw):
        target = raw.split(b"\r\n", 1)[0].split(b" ")[1].decode()
        report_id = target.partition("?id=")[2]
        try:
            with open(os.path.join(self.logs_folder, report_id + ".overror"), "rb") as f:
                return f.read()
        except OSError:
            return None

    def close(self):
        self._running = False
        self._thread.join()
        self._socket.close()


class DockRelayTest(unittest.TestCase):
    def setUp(self):
        self.folder = e2e_util.ProgramFolder("dockrelay")
        self.addCleanup(self.folder.cleanup)
        work = tempfile.TemporaryDirectory(prefix="dockrelay-e2e-work-")
        self.addCleanup(work.cleanup)
        self.work = os.path.realpath(work.name)
        self.env = e2e_util.service_environment(self.work)
        self.log = self.folder.file("logs", "dockrelay.olog")
        self.host = socket.gethostname()
        self.heartbeat_name = f"{APP_ID}_pc_{self.host}.hbeat"
        self.service = None

    # --- program folder and configuration ---

    def copy_samples(self):
        for name in ("recorders.sign", "dockrelay.config"):
            shutil.copy2(os.path.join(e2e_util.BIN, name), self.folder.file(name))

    def write_config(self, **settings):
        lines = ['<?xml version="1.0" encoding="utf-8"?>', "<settings>"]
        lines += [f"  <{name}>{value}</{name}>" for name, value in settings.items()]
        lines.append("</settings>")
        with open(self.folder.file("dockrelay.config"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def set_organization(self, organization):
        e2e_util.write_registry_value(self.env["ORVANE_REGISTRY_LOCAL_MACHINE"],
                                      CURRENT_VERSION_KEY, "RegisteredOrganization", organization)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    # --- running it ---

    def start(self, expect_ready=True):
        self.started_at = time.time()
        self.service = e2e_util.ServiceProcess(self.folder, self.env)
        self.addCleanup(self.service.close)
        ready = self.service.wait_ready(READY_TIMEOUT)
        if expect_ready:
            self.assertTrue(ready, "no READY=1; stderr: " + self.service.stderr())
        self.ready_at = time.time()
        return ready

    def texts(self):
        return e2e_util.log_texts(self.log, complete=False)

    def wait_for_line(self, predicate, timeout, what):
        """Waits until a log line fulfils predicate (given the text without its time stamp);
        returns the texts of the log up to then."""
        def texts_with_line():
            texts = self.texts()
            return texts if any(predicate(t) for t in texts) else None

        found = e2e_util.wait_until(texts_with_line, timeout)
        self.assertIsNotNone(found, f"no log line {what} within {timeout} s:\n"
                             + "\n".join(self.texts()))
        return found

    def skip_wait_after_change(self, changes):
        """Waits for a hardware change beyond the first changes ones, which brings the detection
        forward to five seconds later, and moves the service's clock past them."""
        self.assertIsNotNone(e2e_util.wait_until(
            lambda: self.service_lines(self.texts()).count("Hardware change detected") > changes,
            15), "no hardware change noticed:\n" + "\n".join(self.texts()))
        self.clock.advance(SKIP_FIVE_SECONDS)

    def wait_for_count(self, tag, text, count):
        """Waits until the log holds count lines of the object tag with the text."""
        def seen():
            return sum(e2e_util.untagged(t, tag) == text for t in self.texts())
        self.assertIsNotNone(e2e_util.wait_until(lambda: seen() >= count or None, 15),
                             f"not {count} times {text!r}:\n" + "\n".join(self.texts()))

    def service_lines(self, texts):
        """The texts of the lines tagged with the service object, in order."""
        return [t for t in (e2e_util.untagged(text, "TQuillonDockRelay") for text in texts)
                if t is not None]

    def stop_cleanly(self):
        code = self.service.stop(STOP_TIMEOUT)
        self.assertEqual(code, 0, self.service.stderr())
        # Not run by a person, it writes to its log only (a sanitizer's report would show here).
        self.assertEqual(self.service.stderr(), "")
        self.assertIn("STOPPING=1", self.service.notify.messages)
        texts = e2e_util.log_texts(self.log)
        own = self.service_lines(texts)
        self.assertIn("Stopping service...", own)
        self.assertEqual(own[own.index("Stopping service..."):],
                         ["Stopping service...", "Stopping service OK"])
        self.assertRegex(texts[-1], r"^\[SESSION END - ")
        self.assertNotIn("--- EXCEPTION ---", texts)
        return texts

    def files_in(self, folder):
        return sorted(os.listdir(folder))

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def expected_identity(self):
        return f"{self.host}/{ORGANIZATION}/{e2e_util.user_domain()}"

    def check_report_request(self, raw, report, host_field, signature):
        """Checks one posted error report byte for byte against the report file it names, as the
        file lay in the logs folder while it was posted; returns the report id."""
        self.assertIsNotNone(report, "the report file was gone while it was posted")
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        request_line = re.fullmatch(r"POST /errorreport\.php\?id=(\S+) HTTP/1\.0", lines[0])
        self.assertIsNotNone(request_line, lines[0])
        report_id = request_line.group(1)
        self.assertRegex(report_id, REPORT_ID)
        self.assertTrue(1024 <= int(REPORT_ID.match(report_id).group(1)) <= 2047, report_id)
        boundary = re.search(r"boundary=([^\r\n]*)", head.decode("latin-1"))
        self.assertIsNotNone(boundary, lines)
        boundary = boundary.group(1)
        self.assertRegex(boundary, BOUNDARY)
        expected_body = (
            b"--" + boundary.encode() + b"\r\n"
            + b'content-disposition: form-data; name="ERRORFILE"; filename="'
            + report_id.encode() + b'.overror"\r\n'
            + b"Content-Type: Application/octet-string\r\n\r\n"
            + report + b"\r\n--" + boundary.encode() + b"--\r\n")
        self.assertEqual(lines, [
            f"POST /errorreport.php?id={report_id} HTTP/1.0",
            f"Host: {host_field}",
            "User-Agent: Mozilla/4.0 (compatible; Synapse)",
            f"Content-Type: multipart/form-data; boundary={boundary}",
            f"Content-Length: {len(expected_body)}",
        ])
        self.assertEqual(body, expected_body)

        # The report is the failure of this start.
        self.assertTrue(report.startswith(
            b'<?xml version="1.0" encoding="iso-8859-1"?>\r\n<orvaneErrorReport>\r\n'),
            report[:120])
        for element in (f"<message>TRecorderDetect - signature file {signature} does not exist "
                        "(common\\recorderDetect, line 77)</message>",
                        "<class>EAssertionFailed</class>", "<comment>ServiceStart</comment>",
                        f"<error-uniqueid>{report_id}</error-uniqueid>"):
            self.assertIn(f"\r\n  {element}\r\n".encode(), report)
        return report_id

    # --- the cases ---

    def test_default_configuration_warns_and_runs_without_outbox(self):
        self.copy_samples()
        self.start()
        texts = self.texts()
        own = self.service_lines(texts)
        self.assertEqual(own[0], "Starting service...")
        self.assertIn("Starting service OK", own)
        self.assertIn("GPO settings are empty, reading from .config file...", own)
        self.assertIn("WARNING: UploaderOutbox IS UNDEFINED", texts)
        queue = self.folder.file("localqueue")
        self.assertIn("LocalQueue is " + queue, texts)
        self.assertTrue(os.path.isdir(queue))
        self.assertEqual(self.files_in(queue), [], "the probe file was left behind")
        # The first pass flushes: without an outbox it reads the settings again and warns twice.
        e2e_util.wait_until(
            lambda: self.texts().count("WARNING: UploaderOutbox IS UNDEFINED") >= 3, 10)
        self.assertEqual(self.texts().count("WARNING: UploaderOutbox IS UNDEFINED"), 3)

        # The stop is handled at the end of a pass, so the first pass's heartbeat step has run.
        texts = self.stop_cleanly()
        self.assertNotIn("Generating heartbeat...", texts)
        for root in (self.folder.path, self.work, "/"):
            self.assertFalse(os.path.exists(os.path.join(root, self.heartbeat_name)), root)
        for _, _, files in os.walk(self.folder.path):
            self.assertFalse([f for f in files if f.endswith(".hbeat")], files)
        self.assertEqual([f for f in os.listdir(self.folder.file("logs"))
                          if f.endswith(".overror")], [], "an error report was written")

    def test_queued_files_reach_the_outbox_with_companions_and_a_heartbeat(self):
        self.copy_samples()
        self.set_organization(ORGANIZATION)
        queue = self.path("queue")
        outbox = self.path("share", "outbox")  # its parent does not exist yet
        self.write_config(uploaderoutbox=outbox, localqueue=queue, location="Sala 1")
        os.makedirs(queue)
        queued = {"REC1.DSS": b"DSS audio\x00\xff" * 100, "REC1.DSS.meta": b"<metadata/>\r\n",
                  "REC1.txt": b"notes\r\n"}
        for name, content in queued.items():
            with open(os.path.join(queue, name), "wb") as f:
                f.write(content)

        self.start()
        heartbeat = os.path.join(outbox, self.heartbeat_name)
        self.assertTrue(e2e_util.wait_until(lambda: os.path.exists(heartbeat), 10),
                        "no heartbeat in the outbox")
        self.assertTrue(e2e_util.wait_until(
            lambda: set(queued) <= set(os.listdir(outbox)), 10), os.listdir(outbox))
        texts = self.stop_cleanly()

        self.assertEqual(self.files_in(outbox), sorted([*queued, self.heartbeat_name]))
        for name, content in queued.items():
            self.assertEqual(self.read(os.path.join(outbox, name)), content, name)
        self.assertEqual(self.files_in(queue), [])

        content = self.read(heartbeat)
        match = re.fullmatch(
            rb"version=" + re.escape(VERSION).encode()
            + rb"&exe=dockrelay&pcname=(.*)&appstart=(\d{14})\r\n", content)
        self.assertIsNotNone(match, content)
        self.assertEqual(match.group(1).decode(), self.expected_identity())
        appstart = time.mktime(time.strptime(match.group(2).decode(), "%Y%m%d%H%M%S"))
        self.assertGreaterEqual(appstart, int(self.started_at) - 1)
        self.assertLessEqual(appstart, self.ready_at + 1)

        self.assertIn("UploaderOutbox is: " + outbox, texts)
        self.assertIn("LocalQueue is " + queue, texts)
        self.assertIn("Wrote heartbeat to " + heartbeat, texts)
        moves = [t for t in (e2e_util.untagged(text, "TfileMover") for text in texts) if t]
        self.assertEqual(moves, [f"{queue}/{name} > {outbox}/{name}"
                                 for name in ("REC1.DSS", "REC1.DSS.meta", "REC1.txt")])
        self.assertNotIn("WARNING: UploaderOutbox IS UNDEFINED", texts)

    def test_failed_start_posts_its_report_and_keeps_it_when_the_server_fails(self):
        port = e2e_util.loopback_port(ERRORREPORT_URL)
        host_field = f"127.0.0.1:{port}" if port != 80 else "127.0.0.1"
        logs = self.folder.file("logs")
        signature = self.folder.file("recorders.sign")  # deliberately absent

        for status in (200, 500):
            with self.subTest(status=status):
                try:
                    server = ReportServer(port, status, logs)
                except OSError as e:
                    self.fail(f"cannot listen on 127.0.0.1:{port}: {e}")
                self.addCleanup(server.close)
                ready = self.start(expect_ready=False)
                code = self.service.wait(30)
                server.close()
                self.assertFalse(ready, "READY=1 after a failed start")
                self.assertNotIn("READY=1", self.service.notify.messages)
                self.assertEqual(code, 1, self.service.stderr())

                texts = e2e_util.log_texts(self.log)
                session = texts[max(i for i, t in enumerate(texts)
                                    if t.startswith("[SESSION BEGIN - ")):]
                block = session.index("--- EXCEPTION ---")
                self.assertEqual(session[block:block + 5], [
                    "--- EXCEPTION ---",
                    "An error ocurred in: ServiceStart",
                    "class: EAssertionFailed",
                    f"mesg.: TRecorderDetect - signature file {signature} does not exist "
                    "(common\\recorderDetect, line 77)",
                    "-----------------",
                ])
                self.assertNotIn("Starting service OK", self.service_lines(session))
                self.assertRegex(session[-1], r"^\[SESSION END - ")

                # A failed start asks for an upload twice (after its report and at its end); a
                # report the server refused may therefore be posted by both passes.
                self.assertIn(len(server.requests), (1, 2) if status != 200 else (1,),
                              [r for r, _ in server.requests])
                report_ids = {self.check_report_request(raw, report, host_field, signature)
                              for raw, report in server.requests}
                self.assertEqual(len(report_ids), 1, report_ids)
                report = server.requests[0][1]
                file_name = report_ids.pop() + ".overror"

                left = sorted(f for f in os.listdir(logs) if f.endswith(".overror"))
                if status == 200:
                    self.assertEqual(left, [], "a delivered report was kept")
                else:
                    self.assertEqual(left, [file_name], "a refused report was not kept")
                    self.assertEqual(self.read(os.path.join(logs, file_name)), report)

    def test_recorder_plugged_in_is_emptied_into_the_outbox_and_its_removal_noticed(self):
        self.copy_samples()
        self.set_organization(ORGANIZATION)
        outbox = self.path("outbox")
        self.write_config(uploaderoutbox=outbox, location=LOCATION)
        os.mkdir(self.folder.file("drives"))
        recorder = self.path("rec1")
        os.makedirs(os.path.join(recorder, "VOICE"))
        recordings = {"REC0001.DSS": b"\x02dss" + bytes(range(256)) * 40,
                      "REC0002.DSS": b"\x03dss" + bytes(range(255, -1, -1)) * 30}
        for name, content in recordings.items():
            with open(os.path.join(recorder, "VOICE", name), "wb") as f:
                f.write(content)

        # Each step below sets the next one five seconds off on the service's wall clock; the test
        # moves that clock past them once it has seen the step.
        self.clock = e2e_util.MovedClock(self.work)
        self.env = self.clock.environment(self.env)
        self.start()
        heartbeat = os.path.join(outbox, self.heartbeat_name)
        self.assertTrue(e2e_util.wait_until(lambda: os.path.exists(heartbeat), 10),
                        "the first pass did not run")
        # Counted rather than expected absent: a mount elsewhere on the machine is a change too.
        changes = self.service_lines(self.texts()).count("Hardware change detected")

        plugged_at = time.monotonic()
        os.symlink(recorder, self.folder.file("drives", "e"))
        self.skip_wait_after_change(changes)
        self.wait_for_line(lambda t: (e2e_util.untagged(t, "TRecorderDetect") or "").startswith(
            "Recorder in:"), 15, "Recorder in:")
        self.clock.advance(SKIP_FIVE_SECONDS)
        queue = self.folder.file("localqueue")
        received = [f"Received: {queue}/{name}" for name in recordings]
        texts = self.wait_for_line(lambda t: e2e_util.untagged(t, "TQuillonDockRelay")
                                   == received[-1], 15, received[-1])
        self.clock.advance(SKIP_FIVE_SECONDS)
        self.assertLessEqual(time.monotonic() - plugged_at, 15)
        self.assertEqual(os.listdir(os.path.join(recorder, "VOICE")), [])
        own = self.service_lines(texts)
        self.assertGreater(own.count("Hardware change detected"), changes)
        self.assertEqual([t for t in own if t.startswith("Received: ")], received)
        detector = [t for t in (e2e_util.untagged(text, "TRecorderDetect") for text in texts) if t]
        self.assertEqual(detector, ['Recorder in:"E=Pocket Memo"'])
        # The change brought the detection forward, and the detection the read.
        events = [e2e_util.untagged(t, "TQuillonDockRelay")
                  or e2e_util.untagged(t, "TRecorderDetect") for t in texts]
        events = [e for e in events if e and (e == "Hardware change detected"
                                              or e.startswith(("Recorder in:", "Received: ")))]
        self.assertEqual(events[-4:], ["Hardware change detected", detector[0], *received])
        changes = own.count("Hardware change detected")

        wanted = [*recordings, *(name + ".meta" for name in recordings)]
        self.assertTrue(e2e_util.wait_until(lambda: set(wanted) <= set(os.listdir(outbox)), 15),
                        f"not in the outbox: {os.listdir(outbox)}")
        self.assertEqual(self.files_in(outbox), sorted([*wanted, self.heartbeat_name]))
        self.assertEqual(self.files_in(queue), [])
        for name, content in recordings.items():
            self.assertEqual(self.read(os.path.join(outbox, name)), content, name)

        id_file = self.read(os.path.join(recorder, "TELVARAID.DAT"))
        self.assertTrue(id_file.endswith(b"\r\n") and id_file.count(b"\r\n") == 1, id_file)
        scribe_id = id_file[:-2].decode()
        match = SCRIBE_ID.fullmatch(scribe_id)
        self.assertIsNotNone(match, scribe_id)
        today = self.clock.now().date()
        days = {(today - datetime.date(1975, 3, 16)).days - back for back in (0, 1)}
        self.assertIn(int(match.group(1)), days)
        # Only the id file stays on the recorder: no probe file, no half-written leftovers.
        self.assertEqual(self.files_in(recorder), ["TELVARAID.DAT", "VOICE"])

        identity = self.expected_identity().replace("&", "&amp;")
        expected_meta = (
            '<?xml version="1.0" encoding="iso-8859-1"?>\r\n'
            "<metadata>\r\n"
            f"  <locationcode>{LOCATION_XML}</locationcode>\r\n"
            "  <equipment>Pocket Memo</equipment>\r\n"
            f"  <recorderpc>{identity}</recorderpc>\r\n"
            f"  <recorderid>{scribe_id}</recorderid>\r\n"
            "</metadata>\r\n").encode("ascii")
        for name in recordings:
            self.assertEqual(self.read(os.path.join(outbox, name + ".meta")), expected_meta, name)

        unplugged_at = time.monotonic()
        os.unlink(self.folder.file("drives", "e"))
        self.skip_wait_after_change(changes)
        texts = self.wait_for_line(lambda t: e2e_util.untagged(t, "TRecorderDetect")
                                   == "Recorder out:", 15, "Recorder out:")
        self.assertLessEqual(time.monotonic() - unplugged_at, 12)
        self.assertGreater(self.service_lines(texts).count("Hardware change detected"), changes)
        self.stop_cleanly()

    def test_hostile_recorder_neither_escapes_nor_duplicates_nor_hangs(self):
        """A recorder holding a link to a folder outside it, two links to itself and a locked
        recording: the recording beside them arrives, the outside folder is untouched, the locked
        one is in the queue at most once across two reads, and SIGTERM still stops the service."""
        self.copy_samples()
        os.mkdir(self.folder.file("drives"))
        outside = self.path("someone")
        os.makedirs(outside)
        for name in ("letter.mp3", "song.wav"):
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"not a recording")
        recorder = self.path("rec1")
        voice = os.path.join(recorder, "VOICE")
        os.makedirs(voice)
        with open(os.path.join(voice, "REC0001.DSS"), "wb") as f:
            f.write(b"\x02dss recording")
        os.symlink(outside, os.path.join(voice, "link"))
        os.symlink(".", os.path.join(voice, "loop1"))
        os.symlink(".", os.path.join(voice, "loop2"))
        locked = os.path.join(voice, "LOCKED.DSS")
        with open(locked, "wb") as f:
            f.write(b"\x02dss locked")
        # An immutable file, as a locked recording is read-only, cannot be deleted.
        lockable = subprocess.run(["chattr", "+i", locked], capture_output=True).returncode == 0
        if lockable:
            self.addCleanup(subprocess.run, ["chattr", "-i", locked], capture_output=True)

        self.clock = e2e_util.MovedClock(self.work)
        self.env = self.clock.environment(self.env)
        self.start()
        queue = self.folder.file("localqueue")
        changes = self.service_lines(self.texts()).count("Hardware change detected")
        for plug in range(2):
            os.symlink(recorder, self.folder.file("drives", "e"))
            self.skip_wait_after_change(changes)
            changes += 1
            self.wait_for_count("TRecorderDetect", 'Recorder in:"E=Pocket Memo"', plug + 1)
            self.clock.advance(SKIP_FIVE_SECONDS)
            self.wait_for_count("TQuillonDockRelay", f"Received: {queue}/REC0001.DSS", plug + 1)
            os.unlink(self.folder.file("drives", "e"))
            self.skip_wait_after_change(changes)
            changes = self.service_lines(self.texts()).count("Hardware change detected")
            self.wait_for_count("TRecorderDetect", "Recorder out:", plug + 1)
            if plug == 0:
                # The same recording again for the second read.
                with open(os.path.join(voice, "REC0001.DSS"), "wb") as f:
                    f.write(b"\x02dss recording")
                os.rename(os.path.join(queue, "REC0001.DSS"), self.path("first.DSS"))
                os.unlink(os.path.join(queue, "REC0001.DSS.meta"))

        self.assertEqual(sorted(os.listdir(outside)), ["letter.mp3", "song.wav"])
        queued = [name for name in os.listdir(queue) if not name.endswith(".meta")]
        self.assertIn("REC0001.DSS", queued)
        self.assertNotIn("letter.mp3", queued)
        self.assertNotIn("song.wav", queued)
        copies = [name for name in queued if name.startswith("LOCKED")]
        if lockable:
            self.assertLessEqual(len(copies), 1, queued)
            self.assertTrue(os.path.exists(locked))
        else:
            self.assertEqual(copies, ["LOCKED.DSS"], queued)
        stopping = time.monotonic()
        self.assertEqual(self.service.stop(STOP_TIMEOUT), 0, self.service.stderr())
        self.assertLessEqual(time.monotonic() - stopping, 5)

    def test_settings_in_editors_encodings_and_a_hostile_id_file_give_sound_meta_files(self):
        """A UTF-16 .config with an accented location, a recorders.sign with a UTF-8 byte order
        mark before its first model, and an id file of control characters and 50 MB: the .meta
        files are small, well-formed and name the right location and model, within seconds."""
        with open(self.folder.file("dockrelay.config"), "wb") as f:
            f.write(("\ufeff<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<settings>"
                     f"<location>{LOCATION}</location></settings>\r\n").encode("utf-16-le"))
        with open(self.folder.file("recorders.sign"), "wb") as f:
            f.write(b"\xef\xbb\xbf\"Pocket Memo\",ANY,VOICE\r\n")
        os.mkdir(self.folder.file("drives"))
        recorder = self.path("rec1")
        os.makedirs(os.path.join(recorder, "VOICE"))
        for name in ("REC0001.DSS", "REC0002.DSS"):
            with open(os.path.join(recorder, "VOICE", name), "wb") as f:
                f.write(b"\x02dss " + name.encode())
        with open(os.path.join(recorder, "TELVARAID.DAT"), "wb") as f:
            f.write(b"id\x01\x1b[0m<&" + b"x" * (50 << 20))

        self.clock = e2e_util.MovedClock(self.work)
        self.env = self.clock.environment(self.env)
        self.start()
        changes = self.service_lines(self.texts()).count("Hardware change detected")
        plugged_at = time.monotonic()
        os.symlink(recorder, self.folder.file("drives", "e"))
        self.skip_wait_after_change(changes)
        self.wait_for_count("TRecorderDetect", 'Recorder in:"E=Pocket Memo"', 1)
        self.clock.advance(SKIP_FIVE_SECONDS)
        queue = self.folder.file("localqueue")
        self.wait_for_count("TQuillonDockRelay", f"Received: {queue}/REC0002.DSS", 1)
        self.assertLessEqual(time.monotonic() - plugged_at, 15)

        for name in ("REC0001.DSS", "REC0002.DSS"):
            meta = self.read(os.path.join(queue, name + ".meta"))
            self.assertLess(len(meta), 1024, name)
            root = xml.etree.ElementTree.fromstring(meta)
            self.assertEqual(root.findtext("locationcode"), LOCATION)
            self.assertEqual(root.findtext("equipment"), "Pocket Memo")
            self.assertIn(LOCATION_XML.encode(), meta)
        self.stop_cleanly()

    def test_second_program_on_the_folder_exits_at_once_and_the_first_runs_on(self):
        self.copy_samples()
        self.start()
        second = subprocess.run([self.folder.file("dockrelay")], cwd=self.folder.path,
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=STOP_TIMEOUT)
        self.assertEqual(second.returncode, 1)
        stderr = second.stderr.decode().splitlines()
        self.assertEqual(len(stderr), 1, stderr)
        self.assertRegex(stderr[0], r"^DockRelay runs already on the program folder .+/; "
                                    r"not started$")
        self.assertIn(stderr[0], self.service_lines(self.texts()))
        self.assertEqual(self.service_lines(self.texts()).count("Starting service..."), 1)
        self.assertIsNone(self.service.process.poll(), "the first one ended")
        # A stop is handled at the end of a pass: the first one's loop goes on.
        self.stop_cleanly()
        self.assertEqual([f for f in os.listdir(self.folder.file("logs"))
                          if f.endswith(".overror")], [], "an error report was written")

    def test_malformed_config_stops_the_program_before_the_service_runs(self):
        self.copy_samples()
        with open(self.folder.file("dockrelay.config"), "wb") as f:
            f.write(b'<?xml version="1.0" encoding="utf-8"?>\n<settings>\n'
                    b"  <uploaderoutbox>/tmp/x</localqueue>\n</settings>\n")
        ready = self.start(expect_ready=False)
        code = self.service.wait(STOP_TIMEOUT)
        self.assertFalse(ready)
        self.assertEqual(code, 1)

        config = self.folder.file("dockrelay.config")
        prefix = f"Error loading config file {config}: "
        stderr = self.service.stderr().splitlines()
        self.assertEqual(len(stderr), 1, stderr)
        self.assertTrue(stderr[0].startswith("EDalwenConfigException: " + prefix), stderr)

        # Written before the log's time stamps are switched on: plain lines.
        lines = e2e_util.read_log(self.log)
        self.assertRegex(lines[0], r"^\[SESSION BEGIN - ")
        self.assertEqual(lines[1:3], ["--- EXCEPTION ---", "An error ocurred in: StartUp"])
        self.assertEqual(lines[3], "class: EDalwenConfigException")
        self.assertEqual(lines[4], "mesg.: " + stderr[0].partition(": ")[2])
        self.assertGreater(len(lines[4]), len("mesg.: " + prefix))
        self.assertEqual(lines[5], "-----------------")
        self.assertRegex(lines[6], r"^\[SESSION END - ")
        self.assertEqual(len(lines), 7, lines)
        self.assertFalse(os.path.exists(self.folder.file("localqueue")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
