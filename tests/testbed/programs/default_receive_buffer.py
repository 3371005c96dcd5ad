"""Runs a program whose requests for a receive buffer change nothing: setsockopt(SO_RCVBUF) and
setsockopt(SO_RCVBUFFORCE) succeed without effect, so every socket keeps the system's default
(net.core.rmem_default), as where net.core.rmem_max is low and the program has no privilege to
go past it. The setting itself is the machine's, which a test must not change. With
--force-goes-past, SO_RCVBUFFORCE works as ever: as where the cap is low and a privileged program
goes past it.

    default_receive_buffer.py [--force-goes-past] PROGRAM [ARGUMENT...]
"""
import os
import socket
import sys

import seccomp  # Debian's python3-seccomp

SO_RCVBUFFORCE = 33


def main():
    command = sys.argv[1:]
    options = [socket.SO_RCVBUF, SO_RCVBUFFORCE]
    if command[0] == "--force-goes-past":
        command = command[1:]
        options.remove(SO_RCVBUFFORCE)
    rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    for option in options:
        # An "error" of 0 skips the call and reports success.
        rules.add_rule(seccomp.ERRNO(0), "setsockopt", seccomp.Arg(1, seccomp.EQ, socket.SOL_SOCKET),
                       seccomp.Arg(2, seccomp.EQ, option))
    rules.load()
    os.execv(command[0], command)


if __name__ == "__main__":
    main()
