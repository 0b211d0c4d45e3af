"""Runs the WinHTTP https tests under Wine against two https servers on loopback: a test
authority and two server certificates it signs are made with openssl, one for 127.0.0.1 and one
for another name, each served by tls_answer_server.py. The authority reaches the Windows test as
hexadecimal DER; the test trusts it in the Wine prefix's machine store for its own run only.

Usage: https_under_wine.py TLS-ANSWER-SERVER EMULATOR... TEST-PROGRAM [ARGUMENTS...]
Each test runs in a process of its own (the filter is added to the command).
Wine matches a server's name against the certificate's common name and DNS names, not its IP
addresses: the 127.0.0.1 certificate names it in all three."""

import os
import subprocess
import sys
import tempfile

BODY = "version=9.8.7.6"


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)


def make_certificates(folder):
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl(folder, "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=DockRelay Test Authority")
    for name, common, names in (("loopback", "127.0.0.1", "IP:127.0.0.1,DNS:127.0.0.1"),
                                ("other", "other.example", "DNS:other.example")):
        openssl(folder, "req", *key, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + common)
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + names + "\n")
        openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")
    openssl(folder, "x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der")
    with open(os.path.join(folder, "ca.der"), "rb") as f:
        return f.read().hex()


def main():
    server_script, command = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="dockrelay-https-") as folder:
        authority = make_certificates(folder)
        servers = {}
        try:
            for name in ("loopback", "other"):
                servers[name] = subprocess.Popen(
                    [sys.executable, server_script, os.path.join(folder, name + ".pem"),
                     os.path.join(folder, name + ".key"), BODY], stdout=subprocess.PIPE, text=True)
            ports = {name: server.stdout.readline().strip() for name, server in servers.items()}
            environment = dict(os.environ,
                               DOCKRELAY_HTTPS_LOOPBACK_PORT=ports["loopback"],
                               DOCKRELAY_HTTPS_OTHER_PORT=ports["other"],
                               DOCKRELAY_HTTPS_BODY=BODY,
                               DOCKRELAY_HTTPS_AUTHORITY=authority)
            # Wine reads the trusted authorities once per process: a process per test.
            status = 0
            for test in ("WinHttps.AServerOfAnUntrustedAuthorityIsRefused",
                         "WinHttps.AServerOfATrustedAuthorityServesUnderItsOwnNameOnly"):
                run = subprocess.run(command + ["--gtest_filter=" + test], env=environment)
                status = status or run.returncode
            return status
        finally:
            for server in servers.values():
                server.terminate()
                server.wait()


if __name__ == "__main__":
    sys.exit(main())
