"""python3 -m testbed: removes what dead runs left behind, times beds, and makes the Debian
packages and the root that the container tests use (ctest runs these as fixtures)."""
import os
import sys
import time

from .bed import TestBed
from .container import sweep_stale_containers
from .debian import build_debian_packages, debian_root
from .namespaces import AUTO_PREFIX_RE, list_netns, sweep, sweep_stale


def _bench(n_hosts, rounds):
    setup, teardown, total = [], [], []
    for _ in range(rounds):
        t0 = time.monotonic()
        with TestBed(n_hosts) as bed:
            pass
        total.append(time.monotonic() - t0)
        setup.append(bed.setup_time)
        teardown.append(bed.teardown_time)

    def ms(v):
        v = sorted(v)
        return "median %.1f ms, min %.1f, max %.1f" % (
            1000 * v[len(v) // 2], 1000 * v[0], 1000 * v[-1])
    print("%d hosts x %d rounds" % (n_hosts, rounds))
    print("  setup:    " + ms(setup))
    print("  teardown: " + ms(teardown))
    print("  total:    " + ms(total))


def main(argv=None):
    import argparse
    ap = argparse.ArgumentParser(description="namespace test bed tools")
    ap.add_argument("--sweep", metavar="PREFIX",
                    help="remove namespaces starting with PREFIX")
    ap.add_argument("--sweep-stale", action="store_true",
                    help="remove beds whose owning process is gone")
    ap.add_argument("--list", action="store_true",
                    help="list test bed namespaces")
    ap.add_argument("--bench", type=int, metavar="ROUNDS",
                    help="time setup/teardown of a bed")
    ap.add_argument("--hosts", type=int, default=3)
    ap.add_argument("--build-debian-packages", metavar="FOLDER",
                    help="build the Debian packages of the checkout into FOLDER")
    ap.add_argument("--debian-root", metavar="CACHE",
                    help="make the minimal Debian root in CACHE unless its recipe has one there")
    a = ap.parse_args(argv)
    if a.sweep:
        print("\n".join(sweep(a.sweep)))
    if a.sweep_stale:
        print("\n".join(sweep_stale() + sweep_stale_containers()))
    if (a.build_debian_packages or a.debian_root) and os.geteuid() != 0:
        # The tests that use them need root, and so does mmdebstrap; these are the words that
        # ctest counts as a skip (cmake/TintcheckPython.cmake).
        print("skipped 'needs root, for mmdebstrap and for the tests that install the packages'")
        return 0
    if a.build_debian_packages:
        t0 = time.monotonic()
        packages = build_debian_packages(a.build_debian_packages)
        print("\n".join(sorted(packages.debs.values())))
        print("  [Debian packages built in %.0f s]" % (time.monotonic() - t0), flush=True)
    if a.debian_root:
        t0 = time.monotonic()
        print(debian_root(a.debian_root))
        print("  [the root ready in %.0f s]" % (time.monotonic() - t0), flush=True)
    if a.list:
        print("\n".join(n for n in list_netns() if AUTO_PREFIX_RE.match(n)))
    if a.bench:
        _bench(a.hosts, a.bench)
    return 0


if __name__ == "__main__":
    sys.exit(main())
