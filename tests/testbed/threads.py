"""One thread of a process stopped while its others run on: what a loop that no longer turns
looks like to the rest of its process. SIGSTOP stops every thread, so the thread is held by
ptrace instead (PTRACE_SEIZE and PTRACE_INTERRUPT), which stops that one task alone."""
import contextlib
import ctypes
import os
import time

PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
_WALL = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def _ptrace(request, tid):
    if _libc.ptrace(request, tid, None, None) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, f"ptrace({request:#x}, {tid}): {os.strerror(errno)}")


def threads(pid):
    """The thread ids of process `pid` other than its main thread's, sorted."""
    return sorted(int(tid) for tid in os.listdir(f"/proc/{pid}/task") if int(tid) != pid)


class _Held:
    def __init__(self, tid):
        self.tid = tid
        self.killed = False

    def wait_killed(self, timeout):
        """Waits until the process is killed around the held thread, and reaps that thread: a
        traced thread that ended waits for its tracer, and its process can end only then."""
        deadline = time.monotonic() + timeout
        while True:
            tid, status = os.waitpid(self.tid, _WALL | os.WNOHANG)
            if tid and (os.WIFSIGNALED(status) or os.WIFEXITED(status)):
                self.killed = True
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"thread {self.tid} not killed within {timeout} s")
            time.sleep(0.05)


@contextlib.contextmanager
def stopped_thread(tid):
    """Holds thread `tid` stopped until the block ends; it is stopped when the block begins. A
    tracer that dies lets it go too. Enter and leave from one thread: ptrace binds the tracee to
    the thread that seized it."""
    _ptrace(PTRACE_SEIZE, tid)
    held = _Held(tid)
    try:
        _ptrace(PTRACE_INTERRUPT, tid)
        _, status = os.waitpid(tid, _WALL)
        if not os.WIFSTOPPED(status):
            raise OSError(f"thread {tid} ended instead of stopping (status {status:#x})")
        yield held
    finally:
        if not held.killed:
            _ptrace(PTRACE_DETACH, tid)
