"""The agent's Windows Installer package: installed, upgraded and removed silently under Wine,
in a test-bed host, with the agent checked on the wire, its event source in the registry and a
failed upgrade; and, read from the package's tables, what Wine does not carry out: the service's
recovery settings, and the place of the older version's removal inside the transaction."""
import faulthandler
import glob
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from testbed import GROUP, JOIN_PACKET, TestBed, skip_unless_root
from wine_session import (AGENT, BUILD, CLIENT, EVENT_FAILURE, EVENT_NOTICE, EVENT_SOURCE_KEY, SERVICE, WineSession,
                          expect_greeting, prefix_path, windows_path)

HERE = os.path.dirname(os.path.abspath(__file__))
MSI_SCRIPT = os.path.join(HERE, "..", "..", "packaging", "windows", "msi.cmake")
LICENSE = os.path.join(HERE, "..", "..", "LICENSE")
RECORDER = os.path.join(BUILD, "tests", "windows", "command_recorder.exe")
EXITS_AT_ONCE = os.path.join(BUILD, "tests", "windows", "exits_at_once.exe")
FOLDER = r"C:\Program Files\tintCHECK"
INSTALLED_AGENT = FOLDER + r"\tintCHECK_AutoDiscover.exe"
NETSH = r"C:\windows\system32\netsh.exe"
# The firewall rule, as netsh is asked to add it, and as the package writes it, before its
# properties are formatted.
RULE = (f'name="{SERVICE}" dir=in action=allow protocol=UDP localport=9090 remoteip=localsubnet '
        f'program="{INSTALLED_AGENT}" enable=yes')
PACKAGE_RULE = RULE.replace(FOLDER + "\\", "[INSTALLFOLDER]")
DOWNGRADE_MESSAGE = "A newer version of tintCHECK_AutoDiscover is already installed."


def exit_status(windows_error):
    """A Windows program's exit code as Wine's Linux process gives it: its low byte alone."""
    return windows_error & 0xFF


ERROR_INSTALL_FAILURE = exit_status(1603)
ERROR_FUNCTION_FAILED = exit_status(1627)
ERROR_SERVICE_DOES_NOT_EXIST = exit_status(1060)
SERVICE_AUTO_START = 2
SERVICE_RUNNING = 4


def the_package():
    packages = glob.glob(os.path.join(BUILD, "package", "tintcheck-agent-*-x64.msi"))
    if len(packages) != 1:
        raise AssertionError(f"one package expected, made by the build's msi target: {packages}")
    return packages[0]


def build_package(version, agent, folder):
    """A package of this source with another version and agent program, as an older release."""
    output = os.path.join(folder, f"tintcheck-agent-{version}-x64.msi")
    subprocess.run(["cmake", f"-DVERSION={version}", f"-DAGENT={agent}", f"-DCLIENT={CLIENT}", f"-DLICENSE={LICENSE}",
                    f"-DOUTPUT={output}", "-P", MSI_SCRIPT], check=True, capture_output=True)
    return output


def table(package, name):
    """A table of the package as a list of dicts, read with msiinfo."""
    text = subprocess.run(["msiinfo", "export", package, name], check=True, capture_output=True, text=True).stdout
    lines = text.rstrip("\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(package):
    return {row["Property"]: row["Value"] for row in table(package, "Property")}


def newer_version(package):
    """A version above the package's own."""
    major = int(properties(package)["ProductVersion"].split(".")[0])
    return f"{major + 1}.0.0"


def last_action(log):
    """The action that ended an install, from its verbose log: the last to end before the install
    itself, which is the one that failed when it failed."""
    ended = re.findall(r"^Action ended [\d:]+: (\w+)\. Return value \d+\.$", log, re.MULTILINE)
    return [action for action in ended if action != "INSTALL"][-1]


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


class PackageTablesTest(unittest.TestCase):
    """What Wine's installer skips: it has no MsiConfigureServices and its service manager keeps no
    recovery settings, so the package's own tables show them."""

    def setUp(self):
        self.package = the_package()

    def sequence(self):
        return {row["Action"]: int(row["Sequence"]) for row in table(self.package, "InstallExecuteSequence")}

    def test_recovery_restarts_the_service_and_counts_a_crash_code_as_a_failure(self):
        agent_component = next(row["Component_"] for row in table(self.package, "File")
                               if row["FileName"].endswith("tintCHECK_AutoDiscover.exe"))
        [actions] = table(self.package, "MsiServiceConfigFailureActions")
        self.assertEqual((actions["Name"], actions["Component_"]), (SERVICE, agent_component))
        self.assertEqual((actions["Actions"], actions["DelayActions"], actions["ResetPeriod"]),
                         ("1[~]1[~]1", "5000[~]5000[~]30000", "86400"))  # restart, restart, restart; a day
        [flag] = table(self.package, "MsiServiceConfig")
        self.assertEqual((flag["Name"], flag["ConfigType"], flag["Argument"], flag["Component_"]),
                         (SERVICE, "4", "1", agent_component))  # the failure actions flag, on
        for row in (actions, flag):
            self.assertEqual(int(row["Event"]) & 5, 5, "applied on install and on repair")
        # Windows Installer 5 reads these tables, in MsiConfigureServices, once the service exists.
        summary = subprocess.run(["msiinfo", "suminfo", self.package], check=True, capture_output=True,
                                 text=True).stdout
        self.assertIn("Version: 500", summary)
        self.assertIn("Template: x64;", summary)
        sequence = self.sequence()
        self.assertLess(sequence["InstallServices"], sequence["MsiConfigureServices"])
        self.assertLess(sequence["MsiConfigureServices"], sequence["StartServices"])

    def test_the_older_version_goes_inside_the_transaction_before_this_one_is_installed(self):
        sequence = self.sequence()
        self.assertLess(sequence["InstallValidate"], sequence["RemoveExistingProducts"])
        # Right after InstallInitialize: Windows Installer writes the older version's removal into
        # this install's script, and a failed install (a service that does not start) rolls it
        # back, so the older version stays. Wine cannot show this (the test under Wine below).
        in_order = sorted(sequence, key=sequence.get)
        self.assertEqual(in_order[in_order.index("InstallInitialize") + 1], "RemoveExistingProducts")
        # Before this version installs anything: the older version's removal deletes the firewall
        # rule before this version adds its own of the same name, never after.
        for action in ("InstallFiles", "WriteRegistryValues", "InstallServices", "FirewallRuleAddUndo",
                       "FirewallRuleAdd", "StartServices"):
            self.assertLess(sequence["RemoveExistingProducts"], sequence[action], action)

    def test_the_firewall_rule_admits_the_local_subnet_and_names_the_program_by_its_folder(self):
        targets = {row["Action"]: row["Target"] for row in table(self.package, "CustomAction")
                   if row["Target"].startswith("advfirewall ")}
        add = "advfirewall firewall add rule " + PACKAGE_RULE
        delete = f'advfirewall firewall delete rule name="{SERVICE}"'
        self.assertEqual(targets, {"FirewallRuleAdd": add, "FirewallRuleDeleteUndo": add,
                                   "FirewallRuleDelete": delete, "FirewallRuleAddUndo": delete})
        # A file's [#...] name is blank while its component is being removed: the removal's undo
        # would add a rule for no program.
        for target in targets.values():
            self.assertNotIn("[#", target)

    def test_the_event_source_names_the_program_as_its_message_file(self):
        agent_component = next(row["Component_"] for row in table(self.package, "File")
                               if row["FileName"].endswith("tintCHECK_AutoDiscover.exe"))
        key = EVENT_SOURCE_KEY.removeprefix("HKLM\\")
        rows = {row["Name"]: row for row in table(self.package, "Registry")}
        self.assertEqual(set(rows), {"EventMessageFile", "TypesSupported"})
        for row in rows.values():
            # HKLM, with the program's component: written and removed with the program.
            self.assertEqual((row["Root"], row["Key"], row["Component_"]), ("2", key, agent_component))
        self.assertEqual(rows["EventMessageFile"]["Value"], "#%[#AgentProgram]")  # REG_EXPAND_SZ
        self.assertEqual(rows["TypesSupported"]["Value"], "#7")  # REG_DWORD: errors, warnings, information

    def test_netsh_runs_as_the_system_in_the_installation_script(self):
        in_script, no_impersonate = 0x400, 0x800
        netsh_actions = [row for row in table(self.package, "CustomAction") if row["Target"].startswith("advfirewall ")]
        self.assertEqual(len(netsh_actions), 4)  # add and remove, each with its undo
        for action in netsh_actions:
            self.assertEqual(int(action["Type"]) & (in_script | no_impersonate), in_script | no_impersonate,
                             action["Action"])

    def test_each_version_has_its_own_product_code_and_shares_the_upgrade_code(self):
        with tempfile.TemporaryDirectory() as folder:
            older = build_package("0.1.0", AGENT, folder)
            os.mkdir(os.path.join(folder, "again"))
            again = build_package("0.1.0", AGENT, os.path.join(folder, "again"))

            def codes(package):
                properties = {row["Property"]: row["Value"] for row in table(package, "Property")}
                return properties["ProductCode"], properties["UpgradeCode"], properties["ProductVersion"]

            self.assertEqual(codes(older), codes(again))  # a rebuild of a version is that version
            this, older_codes = codes(self.package), codes(older)
            self.assertNotEqual(this[0], older_codes[0])
            self.assertEqual(this[1], older_codes[1])
            self.assertEqual(older_codes[2], "0.1.0")


def arguments(command_line):
    """A command line without its program."""
    if command_line.startswith('"'):
        return command_line.split('" ', 1)[1]
    return command_line.split(" ", 1)[1]


def firewall_rules(calls):
    """The inbound rules that the netsh calls leave, in order: what counts is the result, one rule
    and no copies of it, whatever the installer deleted on the way."""
    rules = []
    for call in calls:
        words = arguments(call)
        if words.startswith("advfirewall firewall add rule "):
            rules.append(words.removeprefix("advfirewall firewall add rule "))
        elif words.startswith("advfirewall firewall delete rule "):
            name = words.removeprefix("advfirewall firewall delete rule ")
            rules = [rule for rule in rules if not rule.startswith(name + " ")]
        else:
            raise AssertionError(f"an unexpected netsh call: {call}")
    return rules


@skip_unless_root
class InstallerUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.package = the_package()
        self.bed = TestBed(2).start()
        self.addCleanup(self.bed.close)
        self.windows_host, self.peer_host = self.bed.hosts
        self.wine = WineSession(self.windows_host)
        self.addCleanup(self.wine.end)
        # netsh under Wine does nothing: a recorder stands in for it, as the system's own program.
        self.assertEqual(self.wine.run("wine", "reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "netsh.exe",
                                       "/d", "native", "/f")[0], 0)
        self.assertEqual(self.wine.run("cp", RECORDER, prefix_path(NETSH))[0], 0)
        self.peer = self.bed.peer(self.peer_host, join=[GROUP])

    def msiexec(self, *args):
        return self.wine.run("wine", "msiexec", *args, "/qn", timeout=120)[0]

    def msiexec_logged(self, *args):
        """msiexec with a verbose log: its exit status and the log."""
        log = r"C:\windows\temp\tintcheck-msiexec.log"
        self.wine.run("rm", "-f", prefix_path(log))
        code = self.msiexec(*args, "/l*v", log)
        _, text, _ = self.wine.run("cat", prefix_path(log))
        return code, text

    def event_source(self):
        """The agent's event source in the registry, as {value: (type, data)}; None without its key."""
        code, out, _ = self.wine.run("wine", "reg", "query", EVENT_SOURCE_KEY)
        if code != 0:
            return None
        values = {}
        for line in out.splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[1].startswith("REG_"):
                values[fields[0]] = (fields[1], fields[2])
        return values

    def assert_event_source(self):
        self.assertEqual(self.event_source(), {"EventMessageFile": ("REG_EXPAND_SZ", INSTALLED_AGENT),
                                               "TypesSupported": ("REG_DWORD", "0x7")})
        # What Event Viewer shows: the installed program's message table gives each entry's text.
        for event_id in (EVENT_FAILURE, EVENT_NOTICE):
            text = f"tintCHECK_AutoDiscover: entry {event_id:#x}\nof two lines"
            self.assertEqual(self.wine.event_description(event_id, text), text)

    def netsh_calls(self):
        code, out, _ = self.wine.run("cat", prefix_path(NETSH) + ".calls")
        return out.splitlines() if code == 0 else []

    def installed_programs(self):
        code, out, _ = self.wine.run("wine", "uninstaller", "--list")
        self.assertEqual(code, 0)
        return [line for line in out.splitlines() if line.strip()]

    def installed_file(self, name):
        code, out, _ = self.wine.run("sha256sum", prefix_path(FOLDER + "\\" + name))
        return out.split()[0] if code == 0 else None

    def service_config(self):
        code, out = self.wine.control("config", SERVICE)
        self.assertEqual(code, 0, out)
        first = out.splitlines()[0]
        start, rest = first.split(" account=", 1)
        account, binary = rest.split(" binary=", 1)
        return int(start.removeprefix("start=")), account, binary

    def assert_agent_answers(self):
        announcement = self.peer.expect({"src": self.windows_host.address}, timeout=15)
        self.assertEqual(announcement.data, JOIN_PACKET)
        expect_greeting(self.peer, self.windows_host.address)

    def assert_running_service(self):
        self.assertEqual(self.service_config(), (SERVICE_AUTO_START, r"NT AUTHORITY\LocalService", INSTALLED_AGENT))
        code, out = self.wine.control("wait", SERVICE, str(SERVICE_RUNNING), "10000")
        self.assertEqual(code, 0, out)

    def assert_one_firewall_rule(self):
        self.assertEqual(firewall_rules(self.netsh_calls()),
                         [f'name="{SERVICE}" dir=in action=allow protocol=UDP localport=9090 remoteip=localsubnet '
                          f'program="{INSTALLED_AGENT}" enable=yes'])

    def test_silent_install_starts_the_service_and_silent_removal_leaves_nothing(self):
        self.assertEqual(self.msiexec("/i", windows_path(self.package)), 0)
        for name, source in (("tintCHECK_AutoDiscover.exe", AGENT), ("tintcheck.exe", CLIENT), ("LICENSE", LICENSE)):
            self.assertEqual(self.installed_file(name), sha256(source), name)
        self.assert_running_service()
        self.assert_agent_answers()
        self.assert_one_firewall_rule()
        self.assert_event_source()
        [program] = self.installed_programs()
        self.assertTrue(program.endswith("|||tintCHECK_AutoDiscover"), program)

        self.assertEqual(self.msiexec("/x", windows_path(self.package)), 0)
        self.assertEqual(self.wine.control("query", SERVICE)[0], ERROR_SERVICE_DOES_NOT_EXIST)
        self.assertNotEqual(self.wine.run("test", "-e", prefix_path(FOLDER))[0], 0, "the folder is gone")
        self.assertEqual(self.installed_programs(), [])
        self.assertEqual(firewall_rules(self.netsh_calls()), [])
        self.assertIsNone(self.event_source(), "the event source is gone")
        self.peer.drain()
        self.peer.send(JOIN_PACKET, GROUP)
        self.peer.expect_none({"src": self.windows_host.address}, duration=1.0)

    def test_a_newer_version_replaces_the_older_and_an_older_one_is_refused(self):
        folder = tempfile.mkdtemp(prefix="older-", dir=BUILD)  # /tmp is the session's own
        self.addCleanup(shutil.rmtree, folder)
        older_agent = os.path.join(folder, "tintCHECK_AutoDiscover.exe")
        shutil.copyfile(AGENT, older_agent)
        with open(older_agent, "ab") as program:  # another program that still runs
            program.write(b"an older build")
        older = build_package("0.1.0", older_agent, folder)
        self.assertEqual(self.msiexec("/i", windows_path(older)), 0)
        self.assertEqual(self.installed_file("tintCHECK_AutoDiscover.exe"), sha256(older_agent))
        self.assert_agent_answers()
        [older_entry] = self.installed_programs()

        self.peer.drain()
        self.assertEqual(self.msiexec("/i", windows_path(self.package)), 0)
        [entry] = self.installed_programs()
        self.assertNotEqual(entry, older_entry)
        self.assertEqual(self.installed_file("tintCHECK_AutoDiscover.exe"), sha256(AGENT))
        self.assert_running_service()
        self.assert_agent_answers()
        self.assert_one_firewall_rule()
        self.assert_event_source()

        code, log = self.msiexec_logged("/i", windows_path(older))
        self.assertEqual(code, ERROR_INSTALL_FAILURE)
        self.assert_refused_as_a_downgrade(log, older)
        self.assertEqual(self.installed_programs(), [entry])
        self.assertEqual(self.installed_file("tintCHECK_AutoDiscover.exe"), sha256(AGENT))
        self.assert_running_service()
        self.assert_one_firewall_rule()
        self.assert_event_source()

    def assert_refused_as_a_downgrade(self, log, older):
        """The refusal is the downgrade's own, not some other failure: the launch condition that
        carries the downgrade's message is what stopped the install, with the installed newer
        version detected. Windows writes the message itself into the log; Wine's LaunchConditions
        formats it only for a message box, which /qn never shows, and never logs it (docs/packaging.md)."""
        self.assertEqual(last_action(log), "LaunchConditions", log)
        newer_code = properties(self.package)["ProductCode"]
        self.assertIn(f"Found application: {newer_code}", log)
        self.assertIn(f"Property(S): WIX_DOWNGRADE_DETECTED = {newer_code}", log)
        self.assertEqual(table(older, "LaunchCondition"),
                         [{"Condition": "NOT WIX_DOWNGRADE_DETECTED", "Description": DOWNGRADE_MESSAGE}])

    def test_an_upgrade_whose_service_cannot_start_fails_and_takes_back_its_own_changes(self):
        self.assertEqual(self.msiexec("/i", windows_path(self.package)), 0)
        self.assert_running_service()
        self.assert_agent_answers()
        self.assert_one_firewall_rule()
        self.assertEqual(len(self.installed_programs()), 1)
        # The same sources as a newer version whose program ends at once: its service never starts.
        folder = tempfile.mkdtemp(prefix="failing-", dir=BUILD)  # /tmp is the session's own
        self.addCleanup(shutil.rmtree, folder)
        failing = build_package(newer_version(self.package), EXITS_AT_ONCE, folder)

        code, log = self.msiexec_logged("/i", windows_path(failing))
        # Windows Installer ends with 1603; Wine passes on the failed action's own 1627.
        self.assertIn(code, (ERROR_INSTALL_FAILURE, ERROR_FUNCTION_FAILED))
        # StartServices failed (Wine logs a failed action's return value as 0, Windows as 3).
        self.assertRegex(log, r"Action ended [\d:]+: StartServices\. Return value [03]\.")
        # Nothing of the newer version stays: not its program, not its entry, not its rule.
        self.assertNotEqual(self.installed_file("tintCHECK_AutoDiscover.exe"), sha256(EXITS_AT_ONCE))
        failing_code = properties(failing)["ProductCode"]
        self.assertEqual([entry for entry in self.installed_programs() if entry.startswith(failing_code)], [])
        add = "advfirewall firewall add rule " + RULE
        delete = f'advfirewall firewall delete rule name="{SERVICE}"'
        # The working version's rule; its removal deletes it before the newer version adds its
        # own of the same name; the newer version's rule is taken back.
        self.assertEqual([arguments(call) for call in self.netsh_calls()][:4], [add, delete, add, delete])

        # Windows Installer removes the working version inside this install's transaction and
        # restores it on rollback: installed, its service running, its rule added again (a fifth
        # netsh call) and its event source. Wine cannot: its RemoveExistingProducts runs
        # `msiexec /qn /i {ProductCode} REMOVE=ALL` as a process of its own, waits for it to end
        # and registers no undo for it (dlls/msi/action.c), so the older version is gone before
        # this install's script runs, and its rollback takes back only the newer version's own
        # actions. This is what Wine leaves; were it ever to keep the working version, assert that
        # instead (assert_running_service, assert_agent_answers, assert_one_firewall_rule).
        self.assertEqual(self.installed_programs(), [])
        self.assertEqual(self.wine.control("query", SERVICE)[0], ERROR_SERVICE_DOES_NOT_EXIST)
        self.assertEqual(firewall_rules(self.netsh_calls()), [])
        self.assertIsNone(self.event_source())


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(570)
    unittest.main(verbosity=2)
