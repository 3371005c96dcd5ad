"""The Debian packages of the checkout and a minimal Debian to install them into, each made once
for a run of the tests: the packages with dpkg-buildpackage on a clean copy of the checkout, the
root with mmdebstrap from the Debian registry that apt uses, kept between runs under a name
that its recipe decides."""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import tempfile

from .processes import pid_alive
from .system import TestBedError

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEBIAN_PACKAGES = ("tintcheck-agent", "tintcheck", "libtintcheck-dev")

# What the tests need in the root: systemd to run the units (and to verify them), man-db for the
# man pages, iproute2 to change the network from inside a container. dpkg skips its fsyncs (a
# quarter of the time here): a root cut short is thrown away whole. A change here makes a new
# root: the recipe names the cached copy.
DEBIAN_ROOT_RECIPE = ("mmdebstrap", "--variant=apt", "--mode=root", "--quiet", "--dpkgopt=force-unsafe-io",
                      "--include=systemd,man-db,iproute2", "bookworm")


def _run(argv, **kw):
    result = subprocess.run(argv, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise TestBedError(f"{argv[0]} failed ({result.returncode}):\n{result.stdout[-4000:]}{result.stderr[-4000:]}")
    return result.stdout


def source_version():
    return _run(["dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian", "changelog"), "-S", "Version"]).strip()


class DebianPackages:
    """The packages in `folder`: `debs` maps each package to its file, `dsc` is the source
    package's, `changes` is the .changes file beside them, which lists both."""

    def __init__(self, folder):
        self.folder = folder
        self.debs = {}
        for name in DEBIAN_PACKAGES:
            found = glob.glob(os.path.join(folder, f"{name}_*.deb"))
            if len(found) != 1:
                raise TestBedError(f"expected one package {name} in {folder}, found {found}: build them with "
                                   f"python3 -m testbed --build-debian-packages {folder}")
            self.debs[name] = found[0]
        self.dsc = glob.glob(os.path.join(folder, "*.dsc"))[0]
        self.changes = glob.glob(os.path.join(folder, "*.changes"))[0]


def build_debian_packages(folder):
    """Builds the source package and the binary ones into `folder` (emptied first) from what git
    tracks, as it stands in the working tree, without build folders; returns DebianPackages."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tree = os.path.join(folder, f"tintcheck-{source_version()}")
    for name in filter(None, _run(["git", "-C", SOURCE, "ls-files", "-z"]).split("\0")):
        if os.path.exists(os.path.join(SOURCE, name)):
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(tree, name))
    _run(["dpkg-buildpackage", "-us", "-uc"], cwd=tree)
    # The results lie beside the tree; the tree and its build folder are no longer needed.
    shutil.rmtree(tree)
    return DebianPackages(folder)


def debian_packages_for_tests():
    """The packages a test uses: those that the run built into $TINTCHECK_DEBIAN_PACKAGES (ctest's
    fixture), or, for a test run by hand, packages built now into a temporary folder. Returns
    (DebianPackages, the temporary folder to remove or None)."""
    folder = os.environ.get("TINTCHECK_DEBIAN_PACKAGES")
    if folder:
        return DebianPackages(folder), None
    temporary = tempfile.mkdtemp(prefix="tintcheck-deb-")
    try:
        return build_debian_packages(temporary), temporary
    except BaseException:
        shutil.rmtree(temporary, ignore_errors=True)
        raise


def debian_root_cache():
    """Where the root is kept: $TINTCHECK_DEBIAN_ROOT_CACHE (ctest sets it to a folder of the
    build tree), or a folder of the system's temporary directory."""
    return os.environ.get("TINTCHECK_DEBIAN_ROOT_CACHE") or os.path.join(tempfile.gettempdir(),
                                                                         "tintcheck-debian-root")


def debian_root(cache=None):
    """The minimal Debian of DEBIAN_ROOT_RECIPE in `cache`, made now if that recipe has none there
    yet; returns its folder, which nobody writes to (each user lays a copy over it). Roots of
    other recipes in `cache` are removed."""
    cache = os.path.abspath(cache or debian_root_cache())
    key = hashlib.sha256("\0".join(DEBIAN_ROOT_RECIPE).encode()).hexdigest()[:16]
    root = os.path.join(cache, f"root-{key}")
    if os.path.isdir(root):
        return root
    os.makedirs(cache, exist_ok=True)
    for other in os.listdir(cache):
        # Roots of older recipes, and what a build that was killed left.
        left = re.fullmatch(r"partial-[0-9a-f]+-(\d+)", other)
        if (other.startswith("root-") and other != os.path.basename(root)) or (left and not pid_alive(int(left[1]))):
            shutil.rmtree(os.path.join(cache, other), ignore_errors=True)
    partial = os.path.join(cache, f"partial-{key}-{os.getpid()}")
    try:
        _run([*DEBIAN_ROOT_RECIPE, partial], timeout=900)
        try:
            os.rename(partial, root)
        except OSError:
            if not os.path.isdir(root):  # else a run beside this one was quicker
                raise
    finally:
        shutil.rmtree(partial, ignore_errors=True)
    return root

