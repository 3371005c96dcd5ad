"""Runs Python code inside a test host's network namespace, from the test itself: a worker thread
enters the namespace (setns applies to one thread) and runs what it is given there. Sockets that
it opens, and processes that it starts (a browser and its driver), live in that host, so they
reach the host's loopback and nothing outside the bed."""
import concurrent.futures
import ctypes
import os

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class InHost:
    """An executor whose one thread lives in the host's network namespace."""

    def __init__(self, host):
        self._executor = concurrent.futures.ThreadPoolExecutor(max_workers=1, initializer=self._enter,
                                                               initargs=(host.netns,))

    @staticmethod
    def _enter(netns):
        fd = os.open(f"/run/netns/{netns}", os.O_RDONLY)
        try:
            if _libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)

    def __call__(self, function, *args, timeout=60, **kwargs):
        return self._executor.submit(function, *args, **kwargs).result(timeout=timeout)

    def close(self):
        self._executor.shutdown(wait=True)
