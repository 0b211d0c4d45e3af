"""Signed updates seen from outside: svcupdate built with a test public key (svcupdate_signed,
copied into the program folder as svcupdate) installs a package only when the signature served
beside it verifies, and refuses every other with its own log line, exit code 1, the service never
stopped and the installation untouched. dockrelay-sign's keys and signatures verify with PyNaCl,
an implementation of its own. The packages here are signed with PyNaCl from a fixed test seed."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import nacl.exceptions
import nacl.signing

import e2e_util
import test_update

# The test key pair; the build gives svcupdate_signed its public half (DOCKRELAY_TEST_PUBLIC_KEY).
TEST_SEED = b"dockrelay test key for signed 01"
SIGNER = nacl.signing.SigningKey(TEST_SEED)
APP_ID = test_update.APP_ID
SERVICE = test_update.SERVICE
PACKAGE_PATH = test_update.PACKAGE_PATH
SIGNATURE_PATH = PACKAGE_PATH + ".sig"
TAG = test_update.TAG


def signature(data, signer=SIGNER):
    return signer.sign(data).signature


class SignedUpdateTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(SIGNER.verify_key.encode().hex(), os.environ["DOCKRELAY_TEST_PUBLIC_KEY"],
                         "the build's test key is not the one these tests sign with")
        self.folder = e2e_util.ProgramFolder()
        self.addCleanup(self.folder.cleanup)
        shutil.copy2(os.path.join(e2e_util.BIN, "svcupdate_signed"), self.folder.file("svcupdate"))
        self.server = test_update.PackageServer()
        self.addCleanup(self.server.stop)
        if not test_update.point_at_server(self.folder.file("svcupdate"), self.server.port):
            self.skipTest("the built-in update address is too short to rewrite")
        self.log = self.folder.file("logs", "svcupdate.olog")
        self.stage = tempfile.mkdtemp(prefix="dockrelay-e2e-stage-")
        self.addCleanup(shutil.rmtree, self.stage)
        for name, data in (("dockrelay", b"new program"), ("keep.txt", b"new keep")):
            with open(os.path.join(self.stage, name), "wb") as f:
                f.write(data)
        test_update.run_zip(self.stage, "-P", test_update.PASSWORD, "pkg.zip", "dockrelay",
                            "keep.txt")
        with open(os.path.join(self.stage, "pkg.zip"), "rb") as f:
            self.package = f.read()
        self.installed = {"svcupdate", "dockrelay", "keep.txt"}
        for name in ("dockrelay", "keep.txt"):
            with open(self.folder.file(name), "wb") as f:
                f.write(b"old " + name.encode())

    def read(self, name):
        with open(self.folder.file(name), "rb") as f:
            return f.read()

    def updater_lines(self):
        return [line for line in e2e_util.read_log(self.log) if re.match(TAG, line)]

    def test_a_signed_package_is_installed(self):
        self.server.answers[PACKAGE_PATH] = (200, self.package)
        self.server.answers[SIGNATURE_PATH] = (200, signature(self.package))

        result = self.folder.run("svcupdate", [APP_ID, SERVICE], timeout=120)

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([request for request, _ in self.server.requests],
                         [f"GET {PACKAGE_PATH} HTTP/1.0", f"GET {SIGNATURE_PATH} HTTP/1.0"])
        self.assertEqual(self.read("dockrelay"), b"new program")
        self.assertEqual(self.read("keep.txt"), b"new keep")
        self.assertEqual(self.read(APP_ID + ".zip"), self.package)
        self.assertEqual(self.read(APP_ID + ".zip.sig"), signature(self.package))
        lines = self.updater_lines()
        self.assertRegex(lines[0], TAG + "DownloadPackage: the signature verifies$")
        test_update.UpdateTest.assertServiceSequence(self, lines[1:])

    def test_each_unsigned_or_forged_package_is_refused_before_the_service_is_touched(self):
        flipped = bytearray(self.package)
        flipped[len(flipped) // 2] ^= 0x01
        with open(os.path.join(self.stage, "dockrelay"), "wb") as f:
            f.write(b"another program")
        test_update.run_zip(self.stage, "-P", test_update.PASSWORD, "other.zip", "dockrelay")
        with open(os.path.join(self.stage, "other.zip"), "rb") as f:
            other = f.read()
        cases = [
            ("no .sig", self.package, None, "there is no signature \\(.*404.*\\)"),
            ("the .sig of another package", self.package, signature(other),
             "the signature does not verify"),
            ("a flipped byte in the package", bytes(flipped), signature(self.package),
             "the signature does not verify"),
            ("a .sig by another key", self.package,
             signature(self.package, nacl.signing.SigningKey(b"\x01" * 32)),
             "the signature does not verify"),
            ("a truncated .sig", self.package, signature(self.package)[:40],
             "the signature is not 64 bytes long"),
        ]
        for name, package, sig, reason in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.server.answers[PACKAGE_PATH] = (200, package)
                self.server.answers.pop(SIGNATURE_PATH, None)
                if sig is not None:
                    self.server.answers[SIGNATURE_PATH] = (200, sig)

                result = self.folder.run("svcupdate", [APP_ID, SERVICE], timeout=120)

                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                console = result.stdout.decode().split("\n")[test_update.BANNER_LINES:]
                self.assertEqual(console[1:], ["EServiceUpdaterError", ""])
                lines = self.updater_lines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0],
                                 TAG + "DownloadPackage: " + reason + "; the package is refused$")
                # No stop, no start; the installation and nothing else is left.
                self.assertEqual(set(os.listdir(self.folder.path)), self.installed | {"logs"})
                self.assertEqual(self.read("dockrelay"), b"old dockrelay")
                self.assertEqual(self.read("keep.txt"), b"old keep.txt")

    def test_dockrelay_sign_output_verifies_independently(self):
        tool = os.path.join(e2e_util.BIN, "dockrelay-sign")
        secret = os.path.join(self.stage, "publisher.key")
        made = subprocess.run([tool, "keygen", secret], capture_output=True, check=True)
        public = made.stdout.decode().strip()
        self.assertRegex(public, "^[0-9a-f]{64}$")
        self.assertEqual(os.stat(secret).st_mode & 0o777, 0o600)
        shown = subprocess.run([tool, "pubkey", secret], capture_output=True, check=True)
        self.assertEqual(shown.stdout.decode().strip(), public)
        # A second keygen never replaces the key.
        with open(secret, "rb") as f:
            key_file = f.read()
        again = subprocess.run([tool, "keygen", secret], capture_output=True)
        self.assertEqual(again.returncode, 1)
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), key_file)

        package = os.path.join(self.stage, "pkg.zip")
        subprocess.run([tool, "sign", secret, package], check=True)
        with open(package + ".sig", "rb") as f:
            sig = f.read()
        self.assertEqual(len(sig), 64)
        verifier = nacl.signing.VerifyKey(bytes.fromhex(public))
        verifier.verify(self.package, sig)
        with self.assertRaises(nacl.exceptions.BadSignatureError):
            verifier.verify(self.package + b"\0", sig)

        for args in ([], ["keygen"], ["sign", secret], ["verify", secret, package]):
            with self.subTest(args=args):
                self.assertEqual(subprocess.run([tool, *args], capture_output=True).returncode, 2)
        missing = subprocess.run([tool, "sign", secret + ".none", package], capture_output=True)
        self.assertEqual(missing.returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
