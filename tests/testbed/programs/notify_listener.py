"""Listens as a service manager does for the notifications of the services it runs: binds a
Unix datagram socket by the name given, a path or "@name" in the abstract namespace (which
belongs to the network namespace it runs in), prints {"ready": true}, then one JSON line per
datagram: {"state": "READY=1\\nSTATUS=...", "t": <monotonic>}.

    notify_listener.py NAME
"""
import json
import socket
import sys
import time


def main():
    name = sys.argv[1]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind("\0" + name[1:] if name.startswith("@") else name)
    print(json.dumps({"ready": True}), flush=True)
    while True:
        state = listener.recv(4096)
        print(json.dumps({"state": state.decode(errors="replace"), "t": time.monotonic()}), flush=True)


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        sys.exit(0)
