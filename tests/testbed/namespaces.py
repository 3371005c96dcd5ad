"""Named network namespaces: listing them, the processes inside them, and removing them,
also those that a dead run left behind."""
import os
import re
import secrets
import signal
import subprocess
import threading
import time

from .processes import pid_alive
from .system import IP, NETNS_DIR


# Auto prefixes carry the owner's pid so leftovers of a dead run can be
# told apart from a run still going: tb<pid>x<4 hex>.
AUTO_PREFIX_RE = re.compile(r"^tb(\d+)x[0-9a-f]{4}(?:br|h\d+)$")
_prefix_lock = threading.Lock()
_used_prefixes = set()


def list_netns():
    """Names of all named network namespaces (what `ip netns list` shows)."""
    try:
        return sorted(os.listdir(NETNS_DIR))
    except FileNotFoundError:
        return []


def _ns_inode(name):
    try:
        st = os.stat(os.path.join(NETNS_DIR, name))
        return (st.st_dev, st.st_ino)
    except OSError:
        return None


def pids_in_netns(names):
    """Pids of processes whose network namespace is one of `names`."""
    want = {i for i in (_ns_inode(n) for n in names) if i}
    if not want:
        return []
    me = os.getpid()
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == me:
            continue
        try:
            st = os.stat("/proc/%s/ns/net" % d)
        except OSError:
            continue   # gone, or a zombie that already left its namespace
        if (st.st_dev, st.st_ino) in want:
            pids.append(int(d))
    return pids


def kill_netns_pids(names, timeout=2.0):
    """SIGKILL, by pid, whatever still runs inside our namespaces: a netns
    with a live process survives `ip netns del` (and keeps its links)."""
    deadline = time.monotonic() + timeout
    while True:
        pids = pids_in_netns(names)
        if not pids:
            return []
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if time.monotonic() > deadline:
            return pids
        time.sleep(0.01)


def delete_netns(names):
    names = [n for n in names if os.path.exists(os.path.join(NETNS_DIR, n))]
    if not names:
        return
    subprocess.run([IP, "-force", "-batch", "-"],
                   input="".join("netns del %s\n" % n for n in names),
                   text=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def sweep(prefix):
    """Remove every namespace whose name starts with `prefix`, killing the
    processes inside by pid.  Returns the names removed.  Use the exact
    prefix of one bed: sweep("tb") would also hit beds running in
    parallel."""
    if not prefix:
        raise ValueError("empty prefix")
    names = [n for n in list_netns() if n.startswith(prefix)]
    if names:
        kill_netns_pids(names)
        delete_netns(names)
    return names



def sweep_stale():
    """Remove leftovers of auto-named beds whose owning process is gone
    (e.g. a test runner killed with SIGKILL).  Beds of live runs are left
    alone.  Returns the names removed."""
    stale = []
    for n in list_netns():
        m = AUTO_PREFIX_RE.match(n)
        if m and int(m.group(1)) != os.getpid() \
                and not pid_alive(int(m.group(1))):
            stale.append(n)
    if stale:
        kill_netns_pids(stale)
        delete_netns(stale)
    return stale


def new_prefix():
    with _prefix_lock:
        existing = list_netns()
        while True:
            p = "tb%dx%s" % (os.getpid(), secrets.token_hex(2))
            if p not in _used_prefixes and \
                    not any(n.startswith(p) for n in existing):
                _used_prefixes.add(p)
                return p
