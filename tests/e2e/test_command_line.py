"""The command line of the real dockrelay binary: --help, --version, an unknown option, and the
read-only --status report on a temporary program folder with settings, a queued recording, a
pinned drive, an outbox and a log."""

import os
import time
import unittest

import e2e_util

VERSION = "3.0.29.0"
OPTIONS = ["--install", "--uninstall", "--status", "--version", "--help"]
POLICY_KEY = "Software\\Policies\\QuillonDockRelay"


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.folder = e2e_util.ProgramFolder("dockrelay")
        self.addCleanup(self.folder.cleanup)
        self.work = self.folder.file("work")
        os.makedirs(self.work)
        self.env = e2e_util.service_environment(self.work)

    def run_dockrelay(self, *args):
        return e2e_util.subprocess.run([self.folder.file("dockrelay"), *args], cwd=self.folder.path,
                                       env=self.env, capture_output=True, timeout=30)

    def entries(self):
        return sorted(os.listdir(self.folder.path))

    def test_help_lists_every_option_on_its_own_line(self):
        result = self.run_dockrelay("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "Usage: dockrelay [option]")
        self.assertEqual([line.split()[0] for line in lines if line.startswith("  --")], OPTIONS)

    def test_version_prints_the_version(self):
        result = self.run_dockrelay("--version")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, (VERSION + "\n").encode(), b""))

    def test_unknown_command_lines_show_the_usage_on_stderr_and_exit_2(self):
        before = self.entries()
        for args in (["--bogus"], ["/status"], ["-version"], ["--Help"], ["--help", "--help"],
                     ["--status", "extra"], [""]):
            with self.subTest(args=args):
                result = self.run_dockrelay(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(b"Usage: dockrelay [option]\n"),
                                result.stderr)
        # Nothing started: no log, no queue.
        self.assertEqual(self.entries(), before)

    def prepare_installation(self):
        """recorders.sign, a pinned drive E: holding a recorder, a recording waiting in the local
        queue (with its .meta, which is no recording), an outbox, and a log of twelve lines."""
        with open(self.folder.file("recorders.sign"), "w") as f:
            f.write('"Pocket Memo",ANY,VOICE\r\n')
        recorder = os.path.join(self.work, "rec")
        os.makedirs(os.path.join(recorder, "VOICE"))
        os.makedirs(self.folder.file("drives"))
        os.symlink(recorder, self.folder.file("drives", "e"))
        queue = self.folder.file("localqueue")
        os.makedirs(queue)
        for name in ("REC1.DSS", "REC1.DSS.meta"):
            with open(os.path.join(queue, name), "wb") as f:
                f.write(b"audio")
        outbox = os.path.join(self.work, "outbox")
        os.makedirs(outbox)
        os.makedirs(self.folder.file("logs"))
        with open(self.folder.file("logs", "dockrelay.olog"), "wb") as f:
            f.write(b"".join(b"line %d\r\n" % i for i in range(1, 13)))
        return recorder, queue, outbox

    def test_status_reports_settings_queue_outbox_recorders_service_and_log(self):
        recorder, queue, outbox = self.prepare_installation()
        config = self.folder.file("dockrelay.config")
        registry = self.env["ORVANE_REGISTRY_LOCAL_MACHINE"]
        for source in ("file", "group policy"):
            with self.subTest(source=source):
                if source == "file":
                    with open(config, "w", encoding="utf-8") as f:
                        f.write(f"<settings><uploaderoutbox>{outbox}</uploaderoutbox>"
                                "<location>Sala 2</location><password>secret</password>"
                                "</settings>")
                    expected_source = f"Settings: file {config}"
                else:
                    e2e_util.write_registry_value(registry, POLICY_KEY, "uploaderoutbox", outbox)
                    e2e_util.write_registry_value(registry, POLICY_KEY, "location", "Sala 2")
                    e2e_util.write_registry_value(registry, POLICY_KEY, "password", "secret")
                    expected_source = "Settings: group policy"
                before = {path: os.stat(os.path.join(dirpath, path)).st_mtime_ns
                          for dirpath, _, names in os.walk(self.folder.path) for path in names}
                started = time.monotonic()
                result = self.run_dockrelay("--status")
                elapsed = time.monotonic() - started
                self.assertEqual(result.returncode, 0, result.stderr)
                text = result.stdout.decode()
                lines = text.splitlines()
                self.assertIn(expected_source, lines)
                self.assertIn("  location = Sala 2", lines)
                self.assertIn("  password = (hidden)", lines)
                self.assertNotIn("secret", text)
                self.assertIn(f"Local queue: {queue}/ (1 recording(s) waiting)", lines)
                self.assertIn(f"Outbox: {outbox}/ (writable)", lines)
                self.assertIn("Recorders present: 1", lines)
                self.assertIn(f"  E: Pocket Memo at {self.folder.file('drives', 'e')}/", lines)
                self.assertIn("Service QuillonDockRelay: unknown (not installed, or the service "
                              "manager cannot be asked)", lines)
                log = self.folder.file("logs", "dockrelay.olog")
                self.assertEqual(lines[lines.index(f"Log: {log}, last lines:") + 1:],
                                 [f"  line {i}" for i in range(3, 13)])
                self.assertLess(elapsed, 1.0)
                # Read only: nothing in the program folder is new or changed.
                after = {path: os.stat(os.path.join(dirpath, path)).st_mtime_ns
                         for dirpath, _, names in os.walk(self.folder.path) for path in names}
                self.assertEqual(after, before)

    def test_status_names_an_outbox_that_cannot_be_written(self):
        _, _, outbox = self.prepare_installation()
        with open(self.folder.file("dockrelay.config"), "w", encoding="utf-8") as f:
            f.write(f"<settings><uploaderoutbox>{outbox}</uploaderoutbox></settings>")
        os.chmod(outbox, 0o555)
        self.addCleanup(os.chmod, outbox, 0o755)
        if os.access(outbox, os.W_OK):
            self.skipTest("this user writes read-only folders (root)")
        result = self.run_dockrelay("--status")
        self.assertIn(f"Outbox: {outbox}/ (cannot be written)", result.stdout.decode().splitlines())


if __name__ == "__main__":
    unittest.main()
