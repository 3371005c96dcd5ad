"""What the machine gives the test bed: the programs it runs and where the system keeps its
namespaces, and the bed's own error."""
import os
import sys
import unittest

# A python3 wrapper earlier on PATH costs ~0.3 s per start; use the real one.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") \
    else sys.executable
IP = "ip"
SETPRIV = "/usr/bin/setpriv" if os.path.exists("/usr/bin/setpriv") else None
NETNS_DIR = "/run/netns"


class TestBedError(RuntimeError):
    pass


# Namespaces need root: as anyone else a test that uses the bed is skipped, with this reason
# (ctest counts a script whose output shows it as skipped: cmake/TintcheckPython.cmake).
ROOT_REASON = "needs root, to make network namespaces"
skip_unless_root = unittest.skipUnless(os.geteuid() == 0, ROOT_REASON)
