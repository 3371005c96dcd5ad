"""A stand-in for a service manager's notification socket in a test host, for programs that
tell it when they are ready and that their loop still turns."""
import json
import secrets

from .processes import Lines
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
        self._lines = Lines(self.process.stdout)

    def next(self, timeout=5.0):
        """(state, monotonic time) of the next notification."""
        record = json.loads(self._lines.next(timeout))
        return record["state"], record["t"]

    def collect(self, duration, since=None):
        """The states of the notifications that arrive within `duration` seconds; with `since`
        (a time.monotonic()), only those that arrived after it."""
        records = [json.loads(line) for line in self._lines.collect(duration)]
        return [record["state"] for record in records if since is None or record["t"] > since]
