"""Runs a program whose every wait of exactly one second in poll() is interrupted, as a signal
that arrives during the wait interrupts it: poll fails with EINTR.

    interrupted_poll.py PROGRAM [ARGUMENT...]
"""
import errno
import os
import sys

import seccomp  # Debian's python3-seccomp

INTERRUPTED_TIMEOUT_MS = 1000


def main():
    rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    rules.add_rule(seccomp.ERRNO(errno.EINTR), "poll", seccomp.Arg(2, seccomp.EQ, INTERRUPTED_TIMEOUT_MS))
    rules.load()
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
