"""A Wine session inside one host of the test bed (winenv.sh), and where the Windows build's
programs are: what the tests under Wine share."""
import os
import subprocess
import time

from testbed import GREETING_PACKET, GROUP, JOIN_PACKET

HERE = os.path.dirname(os.path.abspath(__file__))

WINENV = os.path.join(HERE, "winenv.sh")
BUILD = os.path.abspath(os.environ.get("TINTCHECK_WINDOWS_BUILD", "build/windows"))
AGENT = os.path.join(BUILD, "src", "tintCHECK_AutoDiscover.exe")
CLIENT = os.path.join(BUILD, "tools", "tintcheck", "tintcheck.exe")
CONTROL = os.path.join(BUILD, "tests", "windows", "service_control.exe")
DESCRIPTION = os.path.join(BUILD, "tests", "windows", "event_description.exe")
SERVICE = "tintCHECK_AutoDiscover"
# The agent's event source, and the IDs of its entries (src/platform/os/event_messages_windows.mc).
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application" + "\\" + SERVICE
EVENT_FAILURE = 0xC0000001
EVENT_NOTICE = 0x40000002
# Each session's own Wine prefix, as its commands see it (winenv.sh).
PREFIX = "/tmp/wineprefix"


def expect_greeting(peer, agent_address, timeout=3):
    """Announces the peer to the group and waits for the agent's greeting, sent straight back."""
    peer.drain()
    peer.send(JOIN_PACKET, GROUP)
    greeting = peer.expect({"src": agent_address}, timeout=timeout)
    if (greeting.data, greeting.dst) != (GREETING_PACKET, peer.host.address):
        raise AssertionError(f"not a greeting to the peer: {greeting}")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def prefix_path(path):
    """Where a path of the session's drive C lies, for the session's Linux commands."""
    return PREFIX + "/drive_c/" + path.removeprefix("C:\\").replace("\\", "/")


class WineSession:
    """A Wine session inside one host of the bed. Wine keeps no event log: it traces each entry
    in its `eventlog` debug channel, and the entry's event ID in the fixme of its ReportEventW
    stub, which the session writes, for the services it starts, to the log of its warm-up command
    (the commands that the tests run keep Wine silent)."""

    def __init__(self, host):
        env = dict(os.environ)
        env["WINEDEBUG_SESSION"] = "-all,+eventlog,fixme+advapi"
        if BUILD.startswith("/tmp/"):  # the session has a /tmp of its own
            env["WINENV_KEEP_TMP"] = os.path.dirname(os.path.dirname(BUILD))
        self.session = subprocess.run([WINENV, "start", host.netns], capture_output=True, text=True,
                                      check=True, timeout=180, env=env).stdout.strip()

    def command(self, *args):
        return [WINENV, "run", self.session, "--", *args]

    def run(self, *args, timeout=60):
        result = subprocess.run(self.command(*args), capture_output=True, timeout=timeout)
        # Windows programs end the lines they print with CR LF.
        return result.returncode, result.stdout.decode(errors="replace").replace("\r\n", "\n"), result.stderr

    def control(self, *args):
        code, out, _ = self.run("wine", CONTROL, *args)
        return code, out

    def event_log_with_ids(self):
        """The entries written to the event log so far, as (kind, event ID, text): kind "err" for
        errors and "trace" for information."""
        entries = []
        event_ids = {}  # the event ID of each thread's last ReportEventW
        with open(os.path.join(self.session, "warmup.log"), errors="replace") as log:
            for line in log:
                thread = line.split(":", 1)[0]
                call = line.partition(":advapi:ReportEventW (")[2]
                if call:
                    event_ids[thread] = int(call.split(",")[3], 16)
                kind, _, rest = line.partition(":eventlog:ReportEventW ")
                if rest:
                    text = rest.strip()[2:-1].replace("\\n", "\n")  # L"..."
                    entries.append((kind.split(":")[-1], event_ids.get(thread), text))
        return entries

    def event_log(self):
        """The entries written to the event log so far, as (kind, text)."""
        return [(kind, text) for kind, _, text in self.event_log_with_ids()]

    def event_id(self, entry):
        """The event ID that an entry (kind, text) was written with."""
        return next(event_id for kind, event_id, text in self.event_log_with_ids() if (kind, text) == entry)

    def event_description(self, event_id, *strings):
        """What Event Viewer shows for an entry of the agent's event source with these strings,
        found through the source's registered message file; None where it finds none."""
        code, out, _ = self.run("wine", DESCRIPTION, SERVICE, hex(event_id), *strings)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        if code != 0:
            return None
        return values["description"].replace("\\r", "\r").replace("\\n", "\n")

    def wait_for_event(self, predicate, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [entry for entry in self.event_log() if predicate(entry)]
            if found:
                return found
            time.sleep(0.2)
        raise AssertionError(f"no such entry in the event log: {self.event_log()}")

    def end(self):
        subprocess.run([WINENV, "end", self.session], capture_output=True, timeout=60)
