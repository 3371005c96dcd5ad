"""The process groups that the bed starts: signalled and waited for together."""
import os
import signal
import subprocess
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
