"""The process groups that the bed starts: signalled and waited for together; whether a process
lives; and the lines that a process prints, each waited for."""
import os
import queue
import signal
import subprocess
import threading
import time


def signal_groups(procs, sig):
    for p in procs:
        # Only while unreaped: the pid (and so the group id) is still ours.
        if p.returncode is None and p.poll() is None:
            try:
                os.killpg(p.pid, sig)
            except OSError:
                pass


def wait_all(procs, timeout):
    """Wait for procs until timeout; returns those still running."""
    deadline = time.monotonic() + timeout
    left = [p for p in procs if p.poll() is None]
    while left:
        rest = deadline - time.monotonic()
        if rest <= 0:
            break
        try:
            left[0].wait(timeout=min(rest, 0.05))
        except subprocess.TimeoutExpired:
            pass
        left = [p for p in left if p.poll() is None]
    return left


def terminate(proc, timeout=2.0, sig=signal.SIGTERM):
    """Send sig to proc's process group, SIGKILL it after timeout;
    returns the exit code."""
    signal_groups([proc], sig)
    if wait_all([proc], timeout):
        signal_groups([proc], signal.SIGKILL)
        wait_all([proc], 2.0)
    return proc.returncode


def pid_alive(pid):
    """Whether a process of that id exists, ours or not."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


class Lines:
    """The lines of a stream (a process's output), read by a thread of their own, each waited for
    with a time limit."""

    def __init__(self, stream):
        self._lines = queue.Queue()
        threading.Thread(target=lambda: [self._lines.put(line) for line in stream], daemon=True).start()

    def next(self, timeout=5.0):
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no line within {timeout} s") from None

    def collect(self, duration):
        """The lines that arrive within `duration` seconds."""
        deadline = time.monotonic() + duration
        lines = []
        while (left := deadline - time.monotonic()) > 0:
            try:
                lines.append(self._lines.get(timeout=left))
            except queue.Empty:
                break
        return lines
