"""The Windows installer as built, read back with msitools: the files it carries, where they go,
the service it creates and controls, its registry values and how it replaces other versions."""

import filecmp
import os
import re
import subprocess
import sys
import tempfile
import unittest

MSI = os.environ["DOCKRELAY_MSI"]
BIN = os.environ["DOCKRELAY_BIN"]
VERSION = os.environ["DOCKRELAY_VERSION"]
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
SERVICE = "QuillonDockRelay"
EVENT_SOURCE = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + SERVICE
# Component attribute: the component's files and registry values are 64-bit ones.
COMPONENT_64BIT = 0x100
# Registry root of the Registry table: HKEY_LOCAL_MACHINE.
HKLM = "2"


def msiinfo(command, *args):
    return subprocess.run(["msiinfo", command, MSI, *args], capture_output=True, text=True,
                          check=True).stdout


def table(name):
    """The rows of a table as dictionaries by column name (an export's first three lines are the
    column names, their types and the table's keys)."""
    lines = msiinfo("export", name).replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def one(rows, **match):
    found = [r for r in rows if all(r[k] == v for k, v in match.items())]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} rows match {match}: {rows}")
    return found[0]


class InstallerTest(unittest.TestCase):
    def test_carries_the_program_folder_into_program_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["msiextract", "-C", out, MSI], capture_output=True, check=True)
            extracted = os.path.join(out, "DockRelay")
            names = ["DockRelay.exe", "DockRelay.exe.config", "recorders.sign", "svcupdate.exe"]
            self.assertEqual(sorted(os.listdir(extracted)), names)
            for name in names:
                with self.subTest(file=name):
                    self.assertTrue(filecmp.cmp(os.path.join(BIN, name),
                                                os.path.join(extracted, name), shallow=False))
        directories = {r["Directory"]: (r["Directory_Parent"], r["DefaultDir"])
                       for r in table("Directory")}
        self.assertEqual(directories["INSTALLDIR"], ("ProgramFiles64Folder", "DockRelay"))
        self.assertEqual(directories["ProgramFiles64Folder"][0], "TARGETDIR")
        files = table("File")
        components = {r["Component"]: r for r in table("Component")}
        for f in files:
            with self.subTest(file=f["FileName"]):
                component = components[f["Component_"]]
                self.assertEqual(component["Directory_"], "INSTALLDIR")
                self.assertTrue(int(component["Attributes"]) & COMPONENT_64BIT)

    def test_is_a_per_machine_64_bit_package_of_the_build_version(self):
        properties = {r["Property"]: r["Value"] for r in table("Property")}
        self.assertEqual(properties["ALLUSERS"], "1")
        self.assertEqual(properties["ProductVersion"], VERSION)
        self.assertEqual(properties["ProductName"], "DockRelay")
        self.assertRegex(properties["ProductCode"], GUID)
        self.assertRegex(properties["UpgradeCode"], GUID)
        self.assertNotEqual(properties["ProductCode"], properties["UpgradeCode"])
        self.assertIn("Template: x64;1033\n", msiinfo("suminfo"))

    def test_installs_starts_stops_and_removes_the_service(self):
        program = one(table("File"), FileName="DockRelay.exe")["Component_"]
        service = one(table("ServiceInstall"), Name=SERVICE)
        # Own process interacting with the desktop (0x110), automatic start, normal error control,
        # LocalSystem, as DockRelay.exe /install creates it.
        self.assertEqual(
            {k: service[k] for k in ("DisplayName", "ServiceType", "StartType", "ErrorControl",
                                     "StartName", "Password", "Arguments", "Component_")},
            {"DisplayName": SERVICE, "ServiceType": "272", "StartType": "2",
             "ErrorControl": "1", "StartName": "LocalSystem", "Password": "", "Arguments": "",
             "Component_": program})
        control = one(table("ServiceControl"), Name=SERVICE)
        # Started at install (1), stopped at install (2) and uninstall (0x20), deleted at
        # uninstall (0x80); each waited for.
        self.assertEqual((int(control["Event"]), control["Wait"], control["Component_"]),
                         (0x01 | 0x02 | 0x20 | 0x80, "1", program))

    def test_writes_the_event_log_source_and_the_tray_agent(self):
        program = one(table("File"), FileName="DockRelay.exe")
        rows = {(r["Root"], r["Key"], r["Name"], r["Value"], r["Component_"])
                for r in table("Registry")}
        component = program["Component_"]
        # "#%" makes a REG_EXPAND_SZ and "#" a REG_DWORD; [#File] is the installed file's path.
        self.assertEqual(rows, {
            (HKLM, EVENT_SOURCE, "EventMessageFile", f"#%[#{program['File']}]", component),
            (HKLM, EVENT_SOURCE, "TypesSupported", "#7", component),
            (HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "QuillonDockRelayTray",
             '"[INSTALLDIR]DockRelay.exe" /tray', component),
        })

    def test_replaces_older_and_same_versions_and_refuses_to_replace_a_newer_one(self):
        properties = {r["Property"]: r["Value"] for r in table("Property")}
        major, minor, patch, _ = VERSION.split(".")
        upgrade_code = properties["UpgradeCode"]
        # Attributes: 0x100 the minimum is included, 2 only detects.
        self.assertEqual(
            sorted((r["UpgradeCode"], r["VersionMin"], r["VersionMax"], r["Attributes"],
                    r["ActionProperty"]) for r in table("Upgrade")),
            sorted([(upgrade_code, "0.0.0", f"{major}.{minor}.{int(patch) + 1}", "256",
                     "WIX_UPGRADE_DETECTED"),
                    (upgrade_code, VERSION, "", "2", "WIX_DOWNGRADE_DETECTED")]))
        for name in ("WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"):
            self.assertIn(name, properties["SecureCustomProperties"].split(";"))
        self.assertEqual([r["Condition"] for r in table("LaunchCondition")],
                         ["NOT WIX_DOWNGRADE_DETECTED"])
        sequence = {r["Action"]: int(r["Sequence"]) for r in table("InstallExecuteSequence")}
        # Related products are found before the launch conditions read what was found; the old
        # product goes before anything of the new one is installed, and the service is created
        # after its file and started last.
        order = ["FindRelatedProducts", "LaunchConditions", "InstallValidate",
                 "RemoveExistingProducts", "InstallInitialize", "StopServices", "DeleteServices",
                 "InstallFiles", "InstallServices", "StartServices", "InstallFinalize"]
        self.assertEqual(sorted(order, key=lambda a: sequence[a]), order)

    def test_uninstalling_keeps_the_settings(self):
        # A component without an id is never registered, so uninstalling leaves its file.
        settings = one(table("File"), FileName="DockRelay.exe.config")["Component_"]
        components = {r["Component"]: r["ComponentId"] for r in table("Component")}
        self.assertEqual(components.pop(settings), "")
        for name, component_id in components.items():
            with self.subTest(component=name):
                self.assertRegex(component_id, GUID)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
