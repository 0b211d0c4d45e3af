"""svcupdate's program start: banner, argument check, exit codes, its session log and the
archiving of a full log, seen from outside by running the real binary."""

import os
import re
import sys
import unittest

import e2e_util

BANNER = [
    "Orvane WebUpdate 1.2",
    "Service Update Utility",
    "Installs new update without",
    "checking file versions.",
]
RULE = "-" * 30
USAGE = ["\x07Usage:", "  svcupdate [appid] [nt-service-name]"]
# Date and time separators come from the locale, so any single non-digit is accepted.
BEGIN = re.compile(r"^\[SESSION BEGIN - \d{4}(\D)\d\d\1\d\d \d\d(\D)\d\d\2\d\d\]$")
END = re.compile(r"^\[SESSION END - \d{4}(\D)\d\d\1\d\d \d\d(\D)\d\d\2\d\d\]$")


class SvcUpdateTest(unittest.TestCase):
    def setUp(self):
        self.folder = e2e_util.ProgramFolder("svcupdate")
        self.addCleanup(self.folder.cleanup)
        self.log = self.folder.file("logs", "svcupdate.olog")

    def assertBanner(self, lines):
        self.assertEqual(lines[:4], BANNER)
        self.assertTrue(lines[4].strip(), "the notice line is empty")
        self.assertEqual(lines[5], RULE)

    def test_wrong_argument_count_prints_usage_and_exits_1(self):
        for args in ([], ["dalwendockrelay3"], ["dalwendockrelay3", "QuillonDockRelay", "x"]):
            with self.subTest(args=args):
                if os.path.exists(self.log):
                    os.remove(self.log)
                result = self.folder.run("svcupdate", args)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stdout.decode().split("\n")
                self.assertBanner(lines)
                self.assertEqual(lines[6:], USAGE + [""])
                log = e2e_util.read_log(self.log)
                self.assertEqual(len(log), 2, log)
                self.assertRegex(log[0], BEGIN)
                self.assertRegex(log[1], END)

    def test_two_arguments_reach_the_update_and_report_its_failure(self):
        # No update server answers with a package for this folder, so the update fails.
        result = self.folder.run("svcupdate", ["dalwendockrelay3", "QuillonDockRelay"])
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.decode().split("\n")
        self.assertBanner(lines)
        self.assertEqual(len(lines), 9, lines)
        message, class_name = lines[6:8]
        self.assertIn("dalwendockrelay3", message)
        self.assertRegex(class_name, "^E[A-Za-z]+$")
        self.assertEqual(lines[8], "")
        log = e2e_util.read_log(self.log)
        self.assertRegex(log[0], BEGIN)
        block = log.index("--- EXCEPTION ---")
        self.assertEqual(log[block:block + 5], [
            "--- EXCEPTION ---",
            "An error ocurred in: ",
            "class: " + class_name,
            "mesg.: " + message,
            "-----------------",
        ])
        self.assertRegex(log[-1], END)

    def test_runs_without_a_log_when_the_logs_folder_cannot_be_made(self):
        # A file in the way of the folder: creating it fails even for a privileged user.
        with open(self.folder.file("logs"), "wb") as f:
            f.write(b"not a folder")
        result = self.folder.run("svcupdate")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.decode().split("\n")[6:], USAGE + [""])
        with open(self.folder.file("logs"), "rb") as f:
            self.assertEqual(f.read(), b"not a folder")

    def test_a_log_past_the_limit_is_archived_into_a_package(self):
        os.mkdir(self.folder.file("logs"))
        line = b"Tue 26/12/08 14:05:09.042  an earlier line of the session log\r\n"
        old = line * (5_000_000 // len(line) + 1)
        self.assertGreater(len(old), 5_000_000)
        with open(self.log, "wb") as f:
            f.write(old)

        result = self.folder.run("svcupdate")
        self.assertEqual(result.returncode, 1, result.stderr)

        header, index, entries = e2e_util.read_ovz(self.log + ".0.ovz")
        packed = self.log + ".txt"
        self.assertEqual(list(entries), [packed])
        self.assertEqual(entries[packed], old)
        self.assertEqual(index, [
            packed + "\\version=-",
            packed + "\\offset=54",
            packed + f"\\size={len(old)}",
            packed + f"\\compsize={header['index_offset'] - 54}",
            "files=" + (f'"{packed}"' if " " in packed else packed),
        ])
        self.assertEqual(header["reserved"], 0)
        self.assertGreater(header["created"], 40000.0)  # a date of this century
        # The live log starts afresh with the line that triggered the archive.
        log = e2e_util.read_log(self.log)
        self.assertEqual(len(log), 2, log)
        self.assertRegex(log[0], BEGIN)
        self.assertRegex(log[1], END)
        self.assertFalse(os.path.exists(packed))
        self.assertFalse(os.path.exists(self.log + ".1.ovz"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
