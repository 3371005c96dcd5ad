"""Runs a program with netlink sockets refused, as a systemd unit whose RestrictAddressFamilies
lacks AF_NETLINK refuses them: socket(AF_NETLINK, ...) fails with EAFNOSUPPORT.

    without_netlink.py PROGRAM [ARGUMENT...]
"""
import errno
import os
import socket
import sys

import seccomp  # Debian's python3-seccomp


def main():
    rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    rules.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.EQ, socket.AF_NETLINK))
    rules.load()
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
