"""A minimal Debian booted by systemd-nspawn in a test-bed host, with systemd as its PID 1: it
shares the host's network namespace (eth0, its address and routes), so its services are members
of the bed's segment like any process started in the host.

Each container runs on a RootCopy of a root that nobody writes to (debian.debian_root()): an
overlay whose upper layer is its own, in a folder of the system's temporary directory (the
Debian packages test installs into such a copy without booting it). systemd-nspawn runs without
a service manager on the machine (--register=no --keep-unit), in a cgroup made for it in each
hierarchy that systemd keeps its processes in, so that the cgroups that the container's systemd
makes stay below it and go with it. Closing the container (the bed closes it too, also on a
signal) powers it off, kills by pid whatever is left in its cgroups, removes them deepest first,
unmounts its root and removes the folder; what a killed run left is swept at the next start."""
import fcntl
import itertools
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from .processes import pid_alive
from .system import SETPRIV, TestBedError

NSPAWN = "systemd-nspawn"
# A copy's folder is COPY_PREFIX + its name, a container's cgroups CGROUP_PREFIX + its name. A
# name holds the pid of the run that made it (the bed's prefix, tb<pid>x<4 hex>, and a number),
# which tells what a dead run left.
COPY_PREFIX = "tintcheck-root-"
CGROUP_PREFIX = "tintcheck-container-"
STALE_RE = re.compile(r"^(?:" + COPY_PREFIX + "|" + CGROUP_PREFIX + r")tb(\d+)x[0-9a-f]{4}(?:c\d+)?$")
# What nsenter passes into the container: nothing of the test's own environment.
CONTAINER_ENV = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "SYSTEMD_PAGER=",
                 "SYSTEMD_COLORS=0"]
# The exit status of systemd-nspawn --keep-unit when the container asked for a reboot.
REBOOTED = 133
_numbers = itertools.count()


def cgroup_hierarchies():
    """The folders of this process's cgroups in the hierarchies that systemd keeps its processes
    in: the unified one (cgroup2) and, on a machine of v1 controllers, the one named "systemd"."""
    mounts = {}  # the hierarchy's name in /proc/self/cgroup: (mount point, the part of it mounted)
    with open("/proc/self/mountinfo") as info:
        for line in info:
            fields = line.split()
            tail = fields[fields.index("-") + 1:]
            fstype, options = tail[0], tail[2].split(",")
            if fstype == "cgroup2":
                mounts.setdefault("", (fields[4], fields[3]))
            elif fstype == "cgroup" and "name=systemd" in options:
                mounts.setdefault("name=systemd", (fields[4], fields[3]))
    folders = []
    with open("/proc/self/cgroup") as own:
        for line in own:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if controllers in mounts:
                point, mounted = mounts[controllers]
                folders.append(os.path.normpath(os.path.join(point, os.path.relpath(path, mounted))))
    return folders



def _mounted(path):
    with open("/proc/self/mountinfo") as info:
        return any(line.split()[4] == path for line in info)


def remove_cgroup(folder, timeout=5.0):
    """Kills by pid every process in the cgroup `folder` and below, then removes it, deepest
    first. Only for cgroups that this package made: what runs there was started here."""
    deadline = time.monotonic() + timeout
    while os.path.isdir(folder):
        for below, _, _ in sorted(os.walk(folder), key=lambda entry: -entry[0].count("/")):
            try:
                with open(os.path.join(below, "cgroup.procs")) as procs:
                    pids = [int(pid) for pid in procs.read().split()]
            except OSError:
                continue
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            try:
                os.rmdir(below)
            except OSError:
                pass  # still busy: the processes just killed have not all gone
        if os.path.isdir(folder):
            if time.monotonic() > deadline:
                raise TestBedError(f"cannot remove the cgroup {folder}")
            time.sleep(0.02)


def _remove_copy(folder):
    root = os.path.join(folder, "root")
    if _mounted(root):
        subprocess.run(["umount", root], capture_output=True)
        if _mounted(root):
            subprocess.run(["umount", "--lazy", root], capture_output=True)
    shutil.rmtree(folder, ignore_errors=True)


def sweep_stale_containers():
    """Removes what root copies and containers of dead runs left (a runner killed with SIGKILL):
    their cgroups, with what still runs there, their mounts and their folders. Returns their names."""
    swept = []
    for place in [tempfile.gettempdir(), *cgroup_hierarchies()]:
        try:
            entries = os.listdir(place)
        except OSError:
            continue
        for entry in entries:
            match = STALE_RE.match(entry)
            if match and int(match[1]) != os.getpid() and not pid_alive(int(match[1])):
                path = os.path.join(place, entry)
                if entry.startswith(CGROUP_PREFIX):
                    remove_cgroup(path)
                else:
                    _remove_copy(path)
                swept.append(entry)
    if swept:
        _sweep_nspawn_run_folder()
    return sorted(swept)


def _sweep_nspawn_run_folder():
    # A systemd-nspawn that was killed leaves its machine's folder and the lock of its root in
    # /run/systemd/nspawn: a lock that nobody holds any more is stale, whoever took it.
    propagate = os.path.join(NSPAWN_RUN_FOLDER, "propagate")
    for name in _listdir(propagate):
        match = STALE_RE.match(CGROUP_PREFIX + name)
        if match and not pid_alive(int(match[1])):
            shutil.rmtree(os.path.join(propagate, name), ignore_errors=True)
    locks = os.path.join(NSPAWN_RUN_FOLDER, "locks")
    for name in _listdir(locks):
        try:
            with open(os.path.join(locks, name)) as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                os.remove(os.path.join(locks, name))
        except OSError:
            pass  # held: its container runs
    _remove_nspawn_run_folder(swept=True)


def _listdir(folder):
    try:
        return os.listdir(folder)
    except OSError:
        return []


NSPAWN_RUN_FOLDER = "/run/systemd/nspawn"
_nspawn_run_folder_was_there = None
_booted = set()


def _remove_nspawn_run_folder(swept=False):
    # systemd-nspawn makes /run/systemd/nspawn and leaves it behind, empty: it goes once no
    # container of this process runs, where it was not there before the first, or after a sweep
    # (rmdir removes only an empty folder; nspawn makes it again when it needs it).
    if any(container.running for container in _booted) or not (swept or _nspawn_run_folder_was_there is False):
        return
    for below in ("locks", "propagate", ""):
        try:
            os.rmdir(os.path.join(NSPAWN_RUN_FOLDER, below))
        except OSError:
            pass


def _children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                found += [int(child) for child in children.read().split()]
    except OSError:
        pass
    return found


def _container_init(pid):
    """The container's PID 1 below the systemd-nspawn process `pid`: the process that is 1 in a
    pid namespace of its own, or None while there is none yet."""
    todo = _children(pid)
    while todo:
        child = todo.pop()
        try:
            with open(f"/proc/{child}/status") as status:
                for line in status:
                    if line.startswith("NSpid:"):
                        ids = line.split()[1:]
                        if len(ids) > 1 and ids[-1] == "1":
                            return child
        except OSError:
            continue
        todo += _children(child)
    return None


class RootCopy:
    """A copy of `base`, a root that nobody writes to, at `path`: an overlay whose upper layer is
    its own, so that a copy costs no copying. `name` holds the pid of the run (see STALE_RE)."""

    def __init__(self, base, name=None):
        self.base = base
        self.name = name or "tb%dx%sc%d" % (os.getpid(), secrets.token_hex(2), next(_numbers))
        self.folder = os.path.join(tempfile.gettempdir(), COPY_PREFIX + self.name)
        self.path = os.path.join(self.folder, "root")
        self.made = False

    def make(self):
        """Mounts the copy; returns self."""
        sweep_stale_containers()
        for layer in ("upper", "work", "root"):
            os.makedirs(os.path.join(self.folder, layer))
        self.made = True
        options = f"lowerdir={self.base},upperdir={self.folder}/upper,workdir={self.folder}/work"
        _checked(["mount", "-t", "overlay", "overlay", "-o", options, self.path])
        return self

    def install(self, debs):
        """Installs .deb files with apt-get in a chroot, as an administrator would: with no
        systemd running there, the units are enabled, not started."""
        folder = os.path.join(self.path, "tmp", "debs")
        os.makedirs(folder)
        for deb in debs:
            shutil.copy(deb, folder)
        try:
            _checked(["chroot", self.path, "sh", "-c",
                      "DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/debs/*.deb"], timeout=300)
        finally:
            shutil.rmtree(folder)

    def write(self, path, text):
        """Writes a file of the copy (a drop-in, say), making its folders."""
        target = os.path.join(self.path, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as file:
            file.write(text)

    def remove(self, path):
        os.remove(os.path.join(self.path, path.lstrip("/")))

    def close(self):
        """Unmounts the copy and removes its folder. Idempotent."""
        if self.made:
            _remove_copy(self.folder)
            self.made = False


class Container:
    """`root` (a folder nobody writes to) booted with systemd in `host`, the packages `debs`
    installed into its copy first (with apt-get, in a chroot, as an administrator would). The
    bed closes it with itself; close() earlier to power it off and remove what it made.

        container = Container(bed.hosts[0], debian_root(), debs).start()
        container.systemctl("is-active", "tintcheck-autodiscover")
    """

    __test__ = False

    def __init__(self, host, root, debs=(), name=None):
        if not shutil.which(NSPAWN):
            raise TestBedError(f"{NSPAWN} is missing (Debian's systemd-container)")
        self.host = host
        self.debs = list(debs)
        self.name = name or f"{host.bed.prefix}c{next(_numbers)}"
        self.copy = RootCopy(root, self.name)
        # The container's root as this process sees it: files written here are the container's.
        self.root = self.copy.path
        self.console = os.path.join(self.copy.folder, "console.log")
        self.cgroups = [os.path.join(hierarchy, CGROUP_PREFIX + self.name) for hierarchy in cgroup_hierarchies()]
        self.process = None
        self.init_pid = None
        self.state = None
        self.boot_started = None  # time.monotonic() as systemd-nspawn started, the clock of systemd's timestamps
        self.boot_time = None
        self.closed = False
        host.bed.add_cleanup(self.close)

    def __repr__(self):
        return f"<Container {self.name} in {self.host.name} init={self.init_pid}>"

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False

    # the root

    def start(self, timeout=60):
        """Makes the copy of the root, installs the packages there and boots it; returns self."""
        self.copy.make()
        if self.debs:
            self.copy.install(self.debs)
        self.boot(timeout)
        return self

    def write(self, path, text):
        """Writes a file of the container (a drop-in, say), making its folders."""
        self.copy.write(path, text)

    def remove(self, path):
        self.copy.remove(path)

    # booting and powering off

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    def boot(self, timeout=60):
        """Boots the root and waits until systemd says how the boot went; returns that state
        ("running" when no unit failed) and keeps the time it took in boot_time."""
        if self.running:
            raise TestBedError("the container runs already")
        global _nspawn_run_folder_was_there
        if _nspawn_run_folder_was_there is None:
            _nspawn_run_folder_was_there = os.path.exists(NSPAWN_RUN_FOLDER)
        _booted.add(self)
        for cgroup in self.cgroups:
            os.makedirs(cgroup, exist_ok=True)
        nspawn = [NSPAWN, "--quiet", "--boot", "--register=no", "--keep-unit", f"--machine={self.name}",
                  f"--directory={self.root}", f"--network-namespace-path=/run/netns/{self.host.netns}",
                  "--console=read-only", "--link-journal=no", "--resolv-conf=off", "--timezone=off"]
        # Into its own cgroups before it starts, so that nothing it makes lands in the runner's.
        script = 'for cgroup; do echo $$ >"$cgroup/cgroup.procs"; done; exec ' + shlex.join(nspawn)
        argv = ([SETPRIV, "--pdeathsig", "KILL", "--"] if SETPRIV else []) + ["sh", "-c", script, "sh", *self.cgroups]
        started = self.boot_started = time.monotonic()
        with open(self.console, "a") as console:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        deadline = started + timeout
        self.init_pid = None
        while self.init_pid is None:
            self._check_alive("booting")
            if time.monotonic() > deadline:
                raise TestBedError(f"{self.name}: no PID 1 after {timeout} s")
            time.sleep(0.01)
            self.init_pid = _container_init(self.process.pid)
        # Until systemd listens, systemctl says "offline"; then --wait holds until the boot ends.
        while True:
            self._check_alive("booting")
            left = deadline - time.monotonic()
            if left <= 0:
                raise TestBedError(f"{self.name}: the boot did not end within {timeout} s")
            result = self.run(["systemctl", "is-system-running", "--wait"], check=False, timeout=left)
            state = result.stdout.strip()
            if state not in ("", "offline", "unknown"):
                break
            time.sleep(0.02)
        self.state = state
        self.boot_time = time.monotonic() - started
        return state

    def _check_alive(self, doing):
        if not self.running:
            raise TestBedError(f"{self.name}: systemd-nspawn ended while {doing} (status {self.process.returncode}): "
                               f"{self.console_tail()}")

    def console_tail(self, lines=30):
        try:
            with open(self.console, errors="replace") as console:
                return "\n".join(console.read().splitlines()[-lines:])
        except OSError:
            return ""

    def wait_ended(self, timeout=30):
        """Waits for systemd-nspawn to end; returns its exit status."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestBedError(f"{self.name}: still running after {timeout} s: {self.console_tail()}") from None

    def poweroff(self, timeout=30):
        """`systemctl poweroff` inside; returns once the container has ended, with nspawn's status."""
        self.run(["systemctl", "poweroff"], check=False)
        return self.wait_ended(timeout)

    def reboot(self, timeout=60):
        """`systemctl reboot` inside: systemd-nspawn ends with REBOOTED, and the same root boots
        again (as a service manager would start it again). Returns the new boot's state."""
        self.run(["systemctl", "reboot"], check=False)
        status = self.wait_ended(timeout)
        if status != REBOOTED:
            raise TestBedError(f"{self.name}: ended with status {status} on a reboot: {self.console_tail()}")
        return self.boot(timeout)

    def host_pid(self, pid):
        """The pid, as this process sees it, of the container's process `pid`; None when there is
        none."""
        namespace = os.readlink(f"/proc/{self.init_pid}/ns/pid")
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/pid") != namespace:
                    continue
                with open(f"/proc/{entry}/status") as status:
                    ids = next(line for line in status if line.startswith("NSpid:")).split()[1:]
            except (OSError, StopIteration):
                continue  # ended meanwhile
            if ids[-1] == str(pid):
                return int(entry)
        return None

    # commands inside

    def run(self, argv, check=True, timeout=30, input=None):
        """Runs argv in the container (in every namespace of its PID 1), with an environment of
        its own; returns a CompletedProcess (text)."""
        if not self.running or self.init_pid is None:
            raise TestBedError(f"{self.name} is not running")
        command = ["nsenter", "-t", str(self.init_pid), "-a", *CONTAINER_ENV, *map(str, argv)]
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, input=input)
        if check and result.returncode != 0:
            raise TestBedError(f"{self.name}: {shlex.join(map(str, argv))} ended with {result.returncode}: "
                               f"{result.stdout}{result.stderr}")
        return result

    def systemctl(self, *args, check=True, timeout=60):
        """`systemctl args` inside; returns its output."""
        return self.run(["systemctl", *args], check=check, timeout=timeout).stdout

    def show(self, unit, *properties):
        """The unit's properties as systemd holds them: {name: value}."""
        shown = self.systemctl("show", unit, *[f"--property={name}" for name in properties])
        return dict(line.split("=", 1) for line in shown.splitlines() if "=" in line)

    def journal(self, unit, *args):
        """What the unit's processes wrote into the journal, one line each, as they wrote it."""
        return self.run(["journalctl", "--unit", unit, "--output=cat", "--no-pager", *args]).stdout.splitlines()

    # the end

    def stop(self, timeout=10):
        """Ends the container: SIGTERM makes systemd-nspawn power it off; SIGKILL after timeout."""
        if self.process is None or self.process.poll() is not None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except OSError:
            pass
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait(timeout=5)

    def close(self):
        """Powers the container off and removes everything it made. Idempotent."""
        if self.closed:
            return
        self.closed = True
        try:
            self.stop()
        finally:
            for cgroup in self.cgroups:
                remove_cgroup(cgroup)
            self.copy.close()
            _remove_nspawn_run_folder()


def _checked(argv, **kw):
    result = subprocess.run(argv, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise TestBedError(f"{shlex.join(argv)} ended with {result.returncode}: {result.stdout}{result.stderr}")
    return result
