"""Agent processes in a test bed, for the end-to-end tests and the measurements."""
import json
import os
import subprocess
import tempfile
import threading
import time

from .programs import SNIFFER
from .system import PYTHON

AGENT = os.environ.get("TINTCHECK_AGENT", "build/release/src/tintCHECK_AutoDiscover")


def status_kib(pid, key):
    """A figure of /proc/PID/status in KiB (VmRSS, VmHWM); 0 when absent."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


_stderr_folder = None  # made when the first agent starts, removed when the tests end


def _stderr_folder_name():
    # Not at import: the package is imported by programs and tools that start no agent.
    global _stderr_folder
    if _stderr_folder is None:
        _stderr_folder = tempfile.TemporaryDirectory(prefix="agent-stderr-")
    return _stderr_folder.name


def start_agent(host, *args, executable=None, env=None):
    """Starts the agent in `host`; returns (process, monotonic start time). What the agent
    writes on standard error is kept for agent_stderr(). `executable`: the command that stands
    for the agent, where a wrapper starts it; `env`: its environment, when not this process's."""
    started = time.monotonic()
    with tempfile.NamedTemporaryFile(dir=_stderr_folder_name(), delete=False) as stderr:
        process = host.popen([*(executable or [AGENT]), *args], stdout=subprocess.DEVNULL, stderr=stderr, env=env)
    process.stderr_path = stderr.name
    return process, started


def agent_stderr(process):
    """The lines that the agent has written on standard error so far."""
    with open(process.stderr_path, errors="replace") as text:
        return text.read().splitlines()


def wait_for_stderr_lines(process, count, timeout=5.0):
    """Waits until the agent has written `count` lines on standard error; returns them all."""
    deadline = time.monotonic() + timeout
    while len(agent_stderr(process)) < count:
        if time.monotonic() > deadline:
            raise AssertionError(f"expected {count} lines on standard error, got {agent_stderr(process)}")
        time.sleep(0.05)
    return agent_stderr(process)


class Sniffer:
    """Everything on UDP port 9090 that crosses any interface of one host, `lo` included."""

    def __init__(self, host):
        self.process = host.popen([PYTHON, SNIFFER], stdout=-1, text=True, bufsize=1)
        self.seen = []
        self._lock = threading.Lock()
        ready = self.process.stdout.readline()
        if "ready" not in ready:
            raise RuntimeError("sniffer did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            record = json.loads(line)
            record["data"] = bytes.fromhex(record["data"])
            with self._lock:
                self.seen.append(record)

    def wait_for(self, timeout=5.0, **match):
        """Waits until a matching datagram has been seen; returns the matches."""
        deadline = time.monotonic() + timeout
        while not self.sent(**match):
            if time.monotonic() > deadline:
                raise AssertionError(f"no datagram matching {match} within {timeout} s")
            time.sleep(0.02)
        return self.sent(**match)

    def sent(self, src=None, dst=None, data=None):
        with self._lock:
            return [r for r in self.seen
                    if (src is None or r["src"] == src) and (dst is None or r["dst"] == dst)
                    and (data is None or r["data"] == data)]
