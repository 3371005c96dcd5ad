"""A stand-in for a service manager's notification socket in a test host, for programs that
tell it when they are ready and that their loop still turns."""
import json
import queue
import secrets
import threading
import time

from .programs import NOTIFY_LISTENER
from .system import PYTHON


class NotifyListener:
    """Binds `name` in `host` (an abstract "@..." name unless told) and keeps what arrives; its
    `name` is what NOTIFY_SOCKET should hold."""

    def __init__(self, host, name=None):
        self.name = name or "@tintcheck-notify-" + secrets.token_hex(4)
        self.process = host.popen([PYTHON, NOTIFY_LISTENER, self.name], stdout=-1, text=True, bufsize=1)
        if "ready" not in self.process.stdout.readline():
            raise RuntimeError("the notify listener did not start")
        self._states = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            record = json.loads(line)
            self._states.put((record["state"], record["t"]))

    def next(self, timeout=5.0):
        """(state, monotonic time) of the next notification."""
        try:
            return self._states.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no notification within {timeout} s") from None

    def collect(self, duration):
        """The states of the notifications that arrive within `duration` seconds."""
        deadline = time.monotonic() + duration
        states = []
        while (left := deadline - time.monotonic()) > 0:
            try:
                states.append(self._states.get(timeout=left)[0])
            except queue.Empty:
                break
        return states
