"""What the machine gives the test bed: the programs it runs and where the system keeps its
namespaces, and the bed's own error."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# A python3 wrapper earlier on PATH costs ~0.3 s per start; use the real one.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") \
    else sys.executable
IP = "ip"
SETPRIV = "/usr/bin/setpriv" if os.path.exists("/usr/bin/setpriv") else None
NETNS_DIR = "/run/netns"


class TestBedError(RuntimeError):
    pass
