#!/usr/bin/python3
"""Peak resident memory of `tintcheck serve` at 4,096 members while 64 /events readers trickle:
each opens at a version of its own (new sources keep coming) and takes 512 bytes a second, so
that none has taken its whole view by the end. Prints {"peak_kib", "readers_open"} as JSON.

Usage: PYTHONPATH=tests bench/slow_readers.py TOOL   (as root)
"""
import json
import sys
import time

from testbed import PYTHON, SPOOF_FLOOD, TestBed, status_kib

READERS = r"""
import socket, sys, time
address, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
readers = []
for _ in range(count):
    reader = socket.socket()
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    reader.connect((address, 9190))
    reader.sendall(b"GET /events HTTP/1.1\r\nHost: " + address.encode() + b"\r\n\r\n")
    readers.append(reader)
    time.sleep(0.25)  # past the next publication: the next reader starts at another version
print("open", flush=True)
closed = set()
end = time.monotonic() + seconds
while time.monotonic() < end:
    for reader in readers:
        reader.setblocking(False)
        try:
            if not reader.recv(512):
                closed.add(reader)
        except BlockingIOError:
            pass
    time.sleep(1)
print(len(readers) - len(closed), flush=True)
"""


def run(tool, readers=64, seconds=20):
    with TestBed(2) as bed:
        flooder, observer = bed.hosts
        serve = observer.popen([tool, "serve", "--every", "1", "--listen", "0.0.0.0:9190"], stdout=-3, stderr=-3)
        try:
            time.sleep(1)  # listening
            flooder.run([PYTHON, SPOOF_FLOOD, observer.address, "--count", "4096", "--payload", "join",
                         "--sources", "198.18.100.0-198.18.115.255"], timeout=60)
            # New sources all along: a publication every 200 ms carries a change.
            trickle = flooder.popen([PYTHON, SPOOF_FLOOD, observer.address, "--count", "100000", "--rate", "20",
                                     "--payload", "join", "--sources", "198.18.120.0-198.18.250.255"],
                                    stdout=-3, stderr=-3)
            try:
                reading = observer.popen([PYTHON, "-c", READERS, observer.address, str(readers), str(seconds)],
                                         stdout=-1, text=True)
                output = reading.communicate(timeout=readers + seconds + 60)[0].split()
            finally:
                trickle.kill()
                trickle.wait()
            return {"peak_kib": status_kib(serve.pid, "VmHWM"), "readers_open": int(output[-1])}
        finally:
            serve.kill()
            serve.wait()


if __name__ == "__main__":
    print(json.dumps(run(sys.argv[1])))
