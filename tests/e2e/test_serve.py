"""`tintcheck serve` end to end: agents in the test bed, the observer in a host of its own, its
page in a real browser and its metrics read by a real Prometheus parser, all inside the bed; and
the discovery subnets that `members` shares with it."""
import contextlib
import faulthandler
import http.client
import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

from in_host import InHost
from testbed import (GROUP, JOIN_PACKET, LEAVE_PACKET, LIST_PACKET, PYTHON, SPOOF_FLOOD, NotifyListener, TestBed,
                     skip_unless_root, start_agent, status_kib)
from testbed.threads import stopped_thread, threads

TOOL = os.environ.get("TINTCHECK_TOOL", "build/release/tools/tintcheck/tintcheck")
SANITIZED = os.environ.get("TINTCHECK_SANITIZED") == "1"
PORT = 9190
IDLE_SECONDS = 10  # the server's idle time for a request and for a stream's reader
DELAY_LINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_line.py")
# Where the browser test leaves its screenshot of the page, when asked (the README shows one).
SCREENSHOT = os.environ.get("TINTCHECK_SCREENSHOT")


def get(path, method="GET", headers=None, body=None, source=None, address="127.0.0.1", port=PORT, timeout=10):
    """(status, headers, body) of one request to the observer, on this host's loopback unless
    `address` names another of its addresses; from the address `source` when given."""
    connection = http.client.HTTPConnection(address, port, timeout=timeout,
                                            source_address=(source, 0) if source else None)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode()
    finally:
        connection.close()


def raw_status(request, source=None):
    """The status code answering a request written byte for byte."""
    return raw_exchange(request, source)[0]


def raw_exchange(request, source=None):
    """(status, whether the server closed the connection after its one answer) of a request
    written byte for byte, from the loopback address `source` when given."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=10,
                                  source_address=(source, 0) if source else None) as connection:
        connection.sendall(request)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
        return int(received.split(b" ", 2)[1]), received.count(b"HTTP/1.1 ") == 1


class EventStream:
    """An /events stream read one event at a time. Call every method from the thread that lives
    in the observer's host (see in_host.py)."""

    def __init__(self):
        self._socket = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        self._socket.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self._received = b""
        self._take(b"\r\n\r\n", time.monotonic() + 10)  # the response's header

    def _take(self, end, deadline):
        while end not in self._received:
            if (left := deadline - time.monotonic()) <= 0:
                raise AssertionError("the stream told nothing more in time")
            self._socket.settimeout(left)
            chunk = self._socket.recv(65536)
            if not chunk:
                raise EOFError("the stream ended")
            self._received += chunk
        taken, self._received = self._received.split(end, 1)
        return taken + end

    def next(self, timeout=10.0):
        """(name, data, bytes on the wire) of the next event, which comes within `timeout` seconds;
        keep-alive comments are passed over."""
        deadline = time.monotonic() + timeout
        while (raw := self._take(b"\n\n", deadline)).startswith(b":"):
            pass
        fields = dict(line.split(": ", 1) for line in raw.decode().rstrip("\n").split("\n"))
        return fields["event"], json.loads(fields["data"]), len(raw)

    def until(self, condition, timeout=10.0):
        """The events up to the first for which condition(name, data) holds, that one included,
        all within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        events = [self.next(timeout)]
        while not condition(*events[-1][:2]):
            events.append(self.next(max(0.0, deadline - time.monotonic())))
        return events

    def close(self):
        self._socket.close()


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def forged_datagram(source, target, payload, port=9090):
    """An IPv4 packet with a UDP datagram from the forged address `source`, whole, for a raw socket."""
    udp = struct.pack(">HHHH", port, port, 8 + len(payload), 0) + payload  # checksum 0: none
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(source), socket.inet_aton(target))
    return header + udp  # the kernel fills in the header checksum


def forge_until(stop, source, target, payload, every):
    """Sends `payload` from the forged address `source` to `target`, once each `every` seconds,
    until `stop` is set; returns how many went out. Call from a thread that lives in a host."""
    sent = 0
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
        raw.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
        while not stop.is_set():
            raw.sendto(forged_datagram(source, target, payload), (target, 0))
            sent += 1
            stop.wait(every)
    return sent


def udp_receive_queue(host, port=9090):
    """Bytes that wait in the receive queues of the UDP sockets bound to `port` in `host`."""
    waiting = 0
    for line in host.run(["cat", "/proc/net/udp"]).stdout.splitlines()[1:]:
        fields = line.split()
        if int(fields[1].split(":")[1], 16) == port:
            waiting += int(fields[4].split(":")[1], 16)
    return waiting


# Counts the welcomes that a host sends: join announcements to one member, not to the group. The
# output hook sees them before the neighbour lookup, which fails for a forged source's address.
WELCOME_COUNTER = (
    "table ip welcomes {\n"
    " chain out { type filter hook output priority 0;"
    " ip daddr != 224.0.0.0/4 udp dport 9090 @th,64,64 0x%s counter; }\n"
    "}\n" % JOIN_PACKET.hex())


def welcomes_sent(host):
    """How many welcomes WELCOME_COUNTER has counted in `host`."""
    return int(re.search(r"counter packets (\d+)", host.run(["nft", "list", "table", "ip", "welcomes"]).stdout)[1])


def hold_connections(address, count):
    """`count` connections to the observer that never send anything."""
    return [socket.create_connection((address, PORT), timeout=10) for _ in range(count)]


def connect_seconds(address):
    """How long a connection to the observer at `address` takes to open."""
    started = time.monotonic()
    socket.create_connection((address, PORT), timeout=10).close()
    return time.monotonic() - started


def read_stream_for(address, seconds):
    """Reads an /events stream from the observer at `address` for `seconds`, taking every byte
    as it comes; returns (seconds until the server closed it, or None when it stayed open, the
    names of the events received whole). Call from a thread that lives in the reader's host."""
    started = time.monotonic()
    received = b""
    closed = None
    with socket.create_connection((address, PORT), timeout=10) as stream:
        stream.sendall(f"GET /events HTTP/1.1\r\nHost: {address}:{PORT}\r\n\r\n".encode())
        stream.settimeout(0.5)
        while (elapsed := time.monotonic() - started) < seconds:
            try:
                chunk = stream.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                closed = elapsed
                break
            received += chunk
    events = received.split(b"\r\n\r\n", 1)[-1].split(b"\n\n")[:-1]
    return closed, [event.split(b"\n", 1)[0].decode() for event in events if not event.startswith(b":")]


PROXY_PORT = 8080
# A reverse proxy in front of the observer, as its service unit advises: it appends the address
# that each client came from to X-Forwarded-For, and passes /events on as it comes.
NGINX_CONFIG = """daemon off; master_process off; pid {folder}/nginx.pid; error_log stderr;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {folder}/body; proxy_temp_path {folder}/proxy; fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi; scgi_temp_path {folder}/scgi;
  server {{
    listen {address}:{port};
    location / {{
      proxy_pass http://127.0.0.1:{upstream};
      proxy_http_version 1.1;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_buffering off;
    }}
  }}
}}
"""


def open_streams(address, port, count):
    """`count` /events streams through the proxy at `address`, each open once its first event
    has come; they are never read after it."""
    streams = []
    for _ in range(count):
        stream = socket.create_connection((address, port), timeout=10)
        streams.append(stream)
        stream.sendall(b"GET /events HTTP/1.1\r\nHost: observer\r\n\r\n")
        received = b""
        while b"event: members" not in received:
            chunk = stream.recv(65536)
            if not chunk:
                raise EOFError("the stream ended")
            received += chunk
    return streams


@skip_unless_root
class ServeTest(unittest.TestCase):
    def start(self, agents=2, every=1, hosts=None, options=(), wrapper=()):
        self.bed = TestBed(hosts or agents + 2).start()
        self.addCleanup(self.bed.close)
        self.agent_hosts = self.bed.hosts[:agents]
        self.observer = self.bed.hosts[-1]
        self.agents = [start_agent(host)[0] for host in self.agent_hosts]
        self.serve = self.observer.popen([*wrapper, TOOL, "serve", "--every", str(every), *options],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.serve.wait)
        self.addCleanup(self.serve.kill)
        self.host = InHost(self.observer)
        self.addCleanup(self.host.close)
        self.wait_until(lambda: self.host(get, "/healthz")[0] == 200, "the observer serves")

    def wait_until(self, condition, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                if condition():
                    return time.monotonic()
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"not within {timeout} s: {what}")
            time.sleep(0.1)

    def members(self):
        return json.loads(self.host(get, "/members.json")[2])

    def metric(self, name):
        """The value of a metric without labels."""
        families = {f.name: f for f in text_string_to_metric_families(self.host(get, "/metrics")[2])}
        return families[name].samples[0].value

    def test_the_page_in_a_real_browser(self):
        from page_browser import PageBrowser  # chromium and Selenium are needed here only
        self.start(agents=3, hosts=6)
        browser = self.host(PageBrowser, f"http://127.0.0.1:{PORT}/")
        self.addCleanup(self.host, browser.close)
        addresses = [h.address for h in self.agent_hosts]
        self.wait_until(lambda: self.host(browser.rows) == [(a, "present") for a in addresses],
                        "the page lists the running agents")

        # An agent started now appears without a reload within 2 s.
        newcomer = self.bed.hosts[3]
        started = time.monotonic()
        process, _ = start_agent(newcomer)
        seen = self.wait_until(lambda: newcomer.address in dict(self.host(browser.rows)), "the new agent appears", 5)
        self.assertLess(seen - started, 2.0)

        # Sorted by address, both ways; the newest sign of life first, on a click.
        self.host(browser.click, "sort-address")
        self.assertEqual([a for a, _ in self.host(browser.rows)], sorted(addresses + [newcomer.address],
                                                                         key=socket.inet_aton, reverse=True))
        self.host(browser.click, "sort-last-seen")
        self.host(browser.click, "sort-address")

        # An agent killed turns silent after three rounds of requests.
        process.kill()
        killed = time.monotonic()
        self.wait_until(lambda: dict(self.host(browser.rows))[newcomer.address] == "silent",
                        "the killed agent turns silent", 8)
        self.assertGreater(time.monotonic() - killed, 2.0)
        self.assertEqual(self.host(browser.counts), {"present": 3, "silent": 1, "left": 0})
        self.assertEqual(self.host(browser.console_errors), [])  # the security policy blocked nothing

        # Readable at phone width: nothing wider than the screen.
        self.host(browser.resize, 390, 844)
        self.assertLessEqual(self.host(browser.page_width), 390)
        self.host(browser.resize, 1000, 760)
        if SCREENSHOT:
            self.host(browser.screenshot, os.path.abspath(SCREENSHOT))

        # Removals: forged sources fill the view to its bound, and one more source evicts the
        # longest silent. The page, told each change, shows what /members.json holds; with
        # thousands of rows, a read of the page takes seconds.
        def shown():
            document = self.members()
            return [(m["address"], m["state"]) for m in document["members"]], document["counts"]
        self.bed.hosts[4].run([PYTHON, SPOOF_FLOOD, self.observer.address, "--count", "4092", "--payload", "join",
                               "--sources", "198.18.100.0-198.18.117.255"], timeout=60)
        self.wait_until(lambda: self.members()["counts"] == {"present": 3, "silent": 4093, "left": 0},
                        "the view is full, the forged sources silent")
        self.wait_until(lambda: self.host(browser.drawing) == shown(), "the page shows the full view", timeout=30)
        beside = self.host(EventStream)  # a reader beside the page, to see how the eviction is told
        self.addCleanup(self.host, beside.close)
        self.assertEqual(self.host(beside.next)[0], "members")
        self.assertEqual(self.metric("tintcheck_members_evicted"), 0)
        fresh = "198.18.200.1"
        self.bed.hosts[4].run([PYTHON, SPOOF_FLOOD, self.observer.address, "--count", "1", "--payload", "join",
                               "--sources", f"{fresh}-{fresh}"], timeout=30)
        told = self.host(beside.until, lambda name, data: data.get("address") == fresh)
        evicted = int(self.metric("tintcheck_members_evicted"))
        self.assertGreater(evicted, 0)
        removed = lambda: sum(name == "removed" for name, _, _ in told)
        while removed() < evicted:  # each evicted member in an event of its own
            told.append(self.host(beside.next))
        self.assertNotIn("members", [name for name, _, _ in told])
        # Each removal shown on the page within seconds: a page deaf to them fails here, not later.
        gone = {data["address"] for name, data, _ in told if name == "removed"}
        self.wait_until(lambda: not gone & {a for a, _ in self.host(browser.rows)}, "the page drops the evicted members",
                        timeout=15)
        self.wait_until(lambda: self.host(browser.drawing) == shown(), "the page shows the view after the eviction",
                        timeout=30)
        self.assertEqual(self.host(browser.console_errors), [])
        bytes_told = sum(size for name, data, size in told if name == "removed" or data.get("address") == fresh)
        print(f"  [serve: {evicted} members evicted by one more source, told in {bytes_told:,} bytes to each "
              f"stream; the page shows the {len(shown()[0]):,} left]", flush=True)

        # The page's stream reconnects by itself, and starts whole again: an observer started in
        # the place of this one knows only the agents that answer it, and so does the page.
        self.serve.kill()
        self.serve.wait()
        successor = self.observer.popen([TOOL, "serve", "--every", "1"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.addCleanup(successor.wait)
        self.addCleanup(successor.kill)
        self.wait_until(lambda: self.host(browser.rows) == [(a, "present") for a in addresses],
                        "the page shows the new observer's view", timeout=15)

    def test_members_json_metrics_and_health(self):
        self.start(agents=3)
        addresses = [h.address for h in self.agent_hosts]
        self.wait_until(lambda: [m["address"] for m in self.members()["members"] if m["answers"] and m["greetings"]]
                        == addresses, "every agent listed, answered and greeted")
        document = self.members()
        self.assertEqual((document["group"], document["address"]), ("tintCHECK4", GROUP))
        self.assertIsNotNone(document["last_request"])
        for member in document["members"]:
            self.assertEqual(member["state"], "present")
            self.assertTrue(member["agent"])
            self.assertGreaterEqual(member["answers"], 1)

        status, headers, text = self.host(get, "/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        families = {family.name: family for family in text_string_to_metric_families(text)}
        present = [s for s in families["tintcheck_members"].samples if s.labels["state"] == "present"]
        self.assertEqual(present[0].value, len(addresses))
        silence = {s.labels["address"]: s.value for s in families["tintcheck_member_silence_seconds"].samples}
        self.assertEqual(sorted(silence), addresses)
        self.assertTrue(all(0 <= seconds < 5 for seconds in silence.values()))
        self.assertEqual(families["tintcheck_received_messages"].type, "counter")
        received = {s.labels["kind"]: s.value for s in families["tintcheck_received_messages"].samples
                    if s.name.endswith("_total")}
        self.assertGreaterEqual(received["join"], len(addresses))
        self.assertGreaterEqual(families["tintcheck_list_requests_sent"].samples[0].value, 1)
        version = subprocess.run([TOOL, "--version"], capture_output=True, text=True).stdout.split()[-1]
        self.assertEqual(families["tintcheck_build_info"].samples[0].labels["version"], version)
        self.assertEqual(self.host(get, "/healthz")[0], 200)
        status, _, body = self.host(get, "/sd")  # no --sd-port: nothing to discover
        self.assertEqual((status, body.count("\n")), (404, 1), body)

    def sd(self):
        status, headers, body = self.host(get, "/sd")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        return {tuple(group["targets"]): group["labels"] for group in json.loads(body)}

    def test_service_discovery_lists_the_present_agents(self):
        self.start(agents=2, options=["--sd-port", "9100", "--sd-port", "9190", "--host-name", "observer.example"])
        client = self.bed.hosts[2]  # a client of the group that never greets: no machine to scrape
        watch = client.popen([TOOL, "watch"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(watch.wait)
        self.addCleanup(watch.kill)
        addresses = [h.address for h in self.agent_hosts]
        self.wait_until(lambda: {m["address"] for m in self.members()["members"]} == {*addresses, client.address},
                        "the agents and the client are listed")
        self.wait_until(lambda: len(self.sd()) == 2, "both agents are targets")
        labels = {"__meta_tintcheck_state": "present", "__meta_tintcheck_agent": "true",
                  "__meta_tintcheck_group": "tintCHECK4", "__meta_tintcheck_observer": "observer.example:9190"}
        self.assertEqual(self.sd(), {(f"{a}:9100", f"{a}:9190"): labels for a in addresses})

    def test_service_discovery_of_every_member(self):
        # With --sd-all, a silent agent and a client are targets too, labelled with what they are.
        self.start(agents=2, options=["--sd-port", "9100", "--sd-all"])
        first, second = self.agent_hosts
        client = self.bed.hosts[2]
        watch = client.popen([TOOL, "watch"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(watch.wait)
        self.addCleanup(watch.kill)
        states = lambda: {t: (l["__meta_tintcheck_state"], l["__meta_tintcheck_agent"]) for t, l in self.sd().items()}
        killed = (f"{second.address}:9100",)
        # An agent is known as one once it has greeted the observer.
        self.wait_until(lambda: len(self.sd()) == 3 and states()[killed] == ("present", "true"),
                        "the agents and the client are targets")
        self.agents[1].kill()
        self.wait_until(lambda: states()[killed] == ("silent", "true"), "the killed agent is a silent target")
        seen = states()
        self.assertEqual(seen[(f"{first.address}:9100",)], ("present", "true"))
        self.assertEqual(seen[(f"{client.address}:9100",)][1], "false")  # silent too: a client answers no request

    def assert_refused_before_anything_is_sent(self, option, values, others=()):
        """Each bad value of `option` (beside the options `others`) gets one line naming it,
        status 2, and nothing on the wire."""
        self.bed = TestBed(2).start()
        self.addCleanup(self.bed.close)
        peer = self.bed.peer(self.bed.hosts[0], join=[GROUP])
        for value in values:
            with self.subTest(value=value):
                result = self.bed.hosts[1].run([TOOL, "serve", *others, option, value], timeout=10, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(option, result.stderr)
        peer.expect_none(None, duration=0.5)

    def test_bad_service_discovery_ports_are_refused_before_anything_is_sent(self):
        self.assert_refused_before_anything_is_sent("--sd-port", ["", "0", "65536", "x", "-1", "9100 "])

    def test_bad_service_discovery_subnets_are_refused_before_anything_is_sent(self):
        self.assert_refused_before_anything_is_sent(
            "--sd-subnet", ["", "198.18.0.0", "198.18.0.1/15", "198.18.0.0/33", "198.018.0.0/16", "x/8"],
            ["--sd-port", "9100"])
        self.assert_refused_before_anything_is_sent("--sd-subnet", ["198.18.0.0/15"])  # nothing to discover

    def test_only_members_inside_the_subnets_are_targets_or_hosts(self):
        # Forged sources outside the fleet's subnet, heard by serve and by members alike, become
        # neither Prometheus targets nor Ansible hosts.
        self.start(agents=2, hosts=5, options=["--sd-port", "9100", "--sd-all", "--sd-subnet", "198.18.0.0/24"])
        addresses = [h.address for h in self.agent_hosts]
        self.bed.hosts[2].run([PYTHON, SPOOF_FLOOD, self.observer.address, "--count", "100", "--payload", "join",
                               "--sources", "198.18.100.0-198.18.100.99"], timeout=30)
        self.wait_until(lambda: len(self.members()["members"]) == 102, "serve heard the forged sources")
        self.assertEqual(sorted(t[0] for t in self.sd()), [f"{a}:9100" for a in addresses])

        # members, while forged sources announce themselves to it all along its wait.
        lister = self.bed.hosts[3]
        flood = self.bed.hosts[2].popen([PYTHON, SPOOF_FLOOD, lister.address, "--count", "400", "--rate", "50",
                                         "--payload", "join", "--sources", "198.18.100.0-198.18.100.99"],
                                        stdout=subprocess.DEVNULL)
        self.addCleanup(flood.wait)
        self.addCleanup(flood.kill)
        hosts = {}
        for subnets in ([], ["--sd-subnet", "198.18.0.0/24", "--sd-subnet", "203.0.113.0/24"]):
            listed = lister.run([TOOL, "members", "--format", "ansible", "--wait", "2000", *subnets], timeout=30)
            hosts[bool(subnets)] = set(json.loads(listed.stdout)["tintcheck"]["hosts"])
        self.assertIsNone(flood.poll(), "the forged sources went on all along")
        forged = {f"198.18.100.{i}" for i in range(100)}
        self.assertTrue(hosts[False] & forged)  # they were heard
        self.assertEqual(hosts[True] & forged, set())
        self.assertLessEqual(set(addresses), hosts[True])
        for option in (["--format", "json"], ["--format", "text"], []):
            with self.subTest(option=option):
                refused = self.bed.hosts[3].run([TOOL, "members", *option, "--sd-subnet", "198.18.0.0/24"],
                                                timeout=10, check=False)
                self.assertEqual((refused.returncode, len(refused.stderr.splitlines())), (2, 1), refused.stderr)
                self.assertIn("--sd-subnet", refused.stderr)

    def test_bad_requests_and_slow_readers(self):
        self.start(agents=1)
        table = [  # what is sent, the status that answers it
            (lambda: self.host(get, "/nowhere")[0], 404),
            (lambda: self.host(get, "/members.json", "POST", body="x")[0], 405),
            (lambda: self.host(get, "/metrics", "DELETE")[0], 405),
            (lambda: self.host(get, "/", headers={"X-Big": "x" * 20000})[0], 431),
            (lambda: self.host(raw_status, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"), 413),
            (lambda: self.host(raw_status, b"NONSENSE\r\n\r\n"), 400),
            (lambda: self.host(get, "/healthz", "HEAD")[0], 200),
            # DNS rebinding: a page elsewhere whose name now points here still sends its name.
            (lambda: self.host(get, "/members.json", headers={"Host": "attacker.example"})[0], 421),
            (lambda: self.host(get, "/members.json", headers={"Host": "attacker.example:9190"})[0], 421),
            (lambda: self.host(get, "/members.json", headers={"Host": "127.0.0.1:9191"})[0], 421),
            (lambda: self.host(raw_status, b"GET /healthz HTTP/1.0\r\n\r\n"), 421),
            (lambda: self.host(get, "/members.json", headers={"Host": "localhost:9190"})[0], 200),
            (lambda: self.host(get, "/members.json", headers={"Host": "localhost"})[0], 200),
            (lambda: self.host(get, "/members.json", headers={"Host": "127.0.0.1"})[0], 200),
        ]
        for send, status in table:
            with self.subTest(status=status):
                self.assertEqual(send(), status)
        # More than one Host, whatever their order: 400, and the connection closes.
        for hosts in [b"Host: 127.0.0.1\r\nHost: attacker.example\r\n", b"Host: attacker.example\r\nHost: 127.0.0.1\r\n",
                      b"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n"]:
            with self.subTest(hosts=hosts):
                self.assertEqual(self.host(raw_exchange, b"GET /members.json HTTP/1.1\r\n" + hosts + b"\r\n"), (400, True))
        # Any Transfer-Encoding: 400, and nothing after it is read as a request of its own.
        smuggled = b"GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        for encoding in [b"gzip", b"chunked", b"chunked, identity", b"identity"]:
            with self.subTest(transfer_encoding=encoding):
                request = (b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + encoding +
                           b"\r\n\r\n" + smuggled)
                self.assertEqual(self.host(raw_exchange, request), (400, True))

        status, headers, _ = self.host(get, "/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        self.assertIn("script-src 'nonce-", headers["Content-Security-Policy"])

        # Event streams that are never read: at most 64 are held, and other sources are still
        # served (one source holds at most 64 connections, streams included).
        def open_streams(count):
            streams = []
            for _ in range(count):
                stream = socket.create_connection(("127.0.0.1", PORT), timeout=10)
                stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                stream.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                streams.append(stream)
            return streams
        opened = time.monotonic()
        streams = self.host(open_streams, 64)
        self.addCleanup(lambda: [s.close() for s in streams])
        other = "127.0.0.2"
        self.wait_until(lambda: self.host(raw_status, b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", other) == 503,
                        "the 64 streams are open")
        self.assertEqual(self.host(get, "/healthz", source=other)[0], 200)
        self.assertEqual(self.host(get, "/members.json", source=other)[0], 200)
        # They take nothing, so they are dropped once bytes wait for each and none goes out for
        # the idle time: a 65th is served, with the 64 still open on the reader's side.
        served = self.wait_until(lambda: self.host(lambda: self.first_event(other)) is not None,
                                 "a 65th stream is served while 64 readers take nothing", timeout=IDLE_SECONDS + 15)
        print(f"  [serve: a 65th stream served {served - opened:.1f} s after 64 idle readers took every slot]",
              flush=True)

    @staticmethod
    def first_event(source=None):
        with socket.create_connection(("127.0.0.1", PORT), timeout=10,
                                      source_address=(source, 0) if source else None) as stream:
            stream.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            received = b""
            while b"\n\n" not in received.split(b"\r\n\r\n", 1)[-1] or b"data: " not in received:
                chunk = stream.recv(65536)
                if not chunk:
                    return None
                received += chunk
            return received

    def test_forged_sources_cannot_take_its_memory(self):
        # 20,000 join announcements, each from another forged source of the bed's network, sent
        # to the observer as fast as the system takes them; and all along, leaves forged with an
        # agent's address, which must not make it the first to go.
        self.start(agents=2, options=["--sd-port", "9100", "--sd-all"])
        addresses = [h.address for h in self.agent_hosts]
        self.wait_until(lambda: all(m["agent"] for m in self.members()["members"] if m["address"] in addresses)
                        and len(self.members()["members"]) == 2, "the agents are listed")
        first_seen = {m["address"]: m["first_seen"] for m in self.members()["members"]}
        self.observer.run(["nft", "-f", "-"], input=WELCOME_COUNTER)
        before = status_kib(self.serve.pid, "VmRSS")
        forger = InHost(self.bed.hosts[2])
        self.addCleanup(forger.close)
        stop = threading.Event()
        self.addCleanup(stop.set)
        leaves = threading.Thread(target=forger, daemon=True, kwargs={"timeout": 300},
                                  args=(forge_until, stop, addresses[0], self.observer.address, LEAVE_PACKET, 0.02))
        flood_started = time.monotonic()
        leaves.start()
        self.bed.hosts[2].run([PYTHON, SPOOF_FLOOD, self.observer.address, "--count", "20000", "--payload", "join",
                               "--sources", "198.18.100.0-198.18.178.255"], timeout=120)
        stop.set()
        leaves.join()
        # The welcomes go through the bucket, counted on their way out: its burst, then its rate.
        def welcomes_within_the_bucket():
            sent, seconds = welcomes_sent(self.observer), time.monotonic() - flood_started
            self.assertLessEqual(sent, 16 + 16 * seconds, f"welcomes sent in {seconds:.1f} s")
            return sent, seconds
        # Everything queued is taken: the observer's receive queue is empty once the flood is
        # over, and the next round of requests is published with all of it.
        self.wait_until(lambda: welcomes_within_the_bucket() and udp_receive_queue(self.observer) == 0,
                        "the observer took every datagram", timeout=30)
        last_request = self.members()["last_request"]
        self.wait_until(lambda: self.members()["last_request"] != last_request, "a round published after them")
        welcomed, flood_seconds = welcomes_within_the_bucket()
        resident = status_kib(self.serve.pid, "VmRSS")
        event = self.host(lambda: self.first_event())
        document = self.members()
        print(f"  [serve: {before} KiB resident before, {resident} KiB after 20,000 forged sources; "
              f"{len(document['members'])} members kept; the whole view in one event of {len(event)} bytes; "
              f"{welcomed} welcomes in {flood_seconds:.1f} s]", flush=True)
        # AddressSanitizer holds freed memory back for a while, so only a plain build can show it.
        if not SANITIZED:
            self.assertLess(resident, 20 * 1024, "resident memory, KiB")
        self.assertLessEqual(len(document["members"]), 4096)
        self.assertLess(len(event), 1 << 20)
        targets = self.host(get, "/sd")[2]  # every member kept, in one response
        self.assertEqual(len(json.loads(targets)), len(document["members"]))
        self.assertLess(len(targets), 1 << 20)
        self.assertGreater(self.metric("tintcheck_members_evicted"), 0)
        # Neither agent was evicted, the one said to have left included: each is the entry it was.
        self.assertEqual({m["address"]: m["first_seen"] for m in document["members"] if m["address"] in addresses},
                         {a: first_seen[a] for a in addresses})
        self.wait_until(lambda: all(m["state"] == "present" and m["agent"] for m in self.members()["members"]
                                    if m["address"] in addresses), "the agents stay present")

        # A stream that is up to date is told one change in one small event, however many
        # members the view holds: here a join from a fresh source, once the forged ones are silent.
        self.wait_until(lambda: self.members()["counts"]["present"] == len(addresses), "the forged sources are silent")
        stream = self.host(EventStream)
        self.addCleanup(self.host, stream.close)
        self.assertEqual(self.host(stream.next)[0], "members")
        fresh = "198.18.200.1"
        self.bed.hosts[2].run([PYTHON, SPOOF_FLOOD, self.observer.address, "--count", "1", "--payload", "join",
                               "--sources", f"{fresh}-{fresh}"], timeout=30)
        told = self.host(stream.until, lambda name, data: data.get("address") == fresh)
        name, member, size = told[-1]
        self.assertNotIn("members", [n for n, _, _ in told])
        self.assertEqual((name, member["state"]), ("member", "present"))
        kept = len(self.members()["members"])
        print(f"  [serve: at {kept:,} members, the new one told to a stream in one event of {size} bytes]",
              flush=True)
        self.assertLess(size, 1024)

    def test_an_agent_started_during_a_flood_is_welcomed_and_known_as_an_agent(self):
        # New forged sources, far more each second than there are welcomes, for 16 s: an agent
        # started meanwhile answers each request, and that earns it a welcome before them.
        self.start(agents=1, hosts=4, options=["--sd-port", "9100"])
        newcomer = self.bed.hosts[1]
        self.wait_until(lambda: len(self.sd()) == 1, "the first agent is a target")
        flood = self.bed.hosts[2].popen([PYTHON, SPOOF_FLOOD, self.observer.address, "--count", "40000", "--rate",
                                         "2500", "--payload", "join", "--sources", "198.18.100.0-198.18.255.255"],
                                        stdout=subprocess.DEVNULL)
        self.addCleanup(flood.wait)
        self.addCleanup(flood.kill)
        self.wait_until(lambda: len(self.members()["members"]) > 1000, "the flood is under way")
        _, started = start_agent(newcomer)
        target = (f"{newcomer.address}:9100",)
        known = self.wait_until(lambda: target in self.sd() or flood.poll() is not None, "the new agent is a target",
                                timeout=20)
        self.assertIsNone(flood.poll(), "the new agent became a target only once the flood was over")
        print(f"  [serve: an agent started during a flood of 2,500 new sources a second was known as one "
              f"{known - started:.1f} s later]", flush=True)
        self.assertEqual(self.sd()[target]["__meta_tintcheck_agent"], "true")

    def test_one_client_cannot_lock_the_others_out(self):
        # One client holds every connection it may, idle; another is served at once.
        self.start(agents=1, hosts=4, options=["--listen", "0.0.0.0:9190"])
        hog, other = InHost(self.bed.hosts[1]), InHost(self.bed.hosts[2])
        self.addCleanup(other.close)
        self.addCleanup(hog.close)
        address = self.observer.address
        held = hog(hold_connections, address, 256)
        self.addCleanup(lambda: [c.close() for c in held])
        started = time.monotonic()
        served = self.wait_until(lambda: other(get, "/healthz", address=address)[0] == 200,
                                 "another client is served", timeout=IDLE_SECONDS + 5)
        print(f"  [serve: with 256 idle connections held by one client, another was served after "
              f"{served - started:.2f} s]", flush=True)
        self.assertLess(served - started, 1.0)

    def start_proxy(self):
        """nginx in the observer's host, in front of serve, on PROXY_PORT of the host's address."""
        folder = tempfile.mkdtemp(prefix="tintcheck-proxy-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        config = os.path.join(folder, "nginx.conf")
        with open(config, "w") as file:
            file.write(NGINX_CONFIG.format(folder=folder, address=self.observer.address, port=PROXY_PORT,
                                           upstream=PORT))
        proxy = self.observer.popen(["nginx", "-e", "stderr", "-p", folder, "-c", config],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proxy.wait)
        self.addCleanup(proxy.kill)

    def test_behind_a_reverse_proxy_each_client_has_its_own_share(self):
        # One client behind the proxy holds 64 streams, every connection it may hold; another
        # client is still served when serve trusts the proxy, and refused when it does not
        # (every connection then comes from the proxy's address: one share for all).
        for options, first_more, second in [(["--trusted-proxy", "127.0.0.1"], 503, 200), ([], 502, 502)]:
            with self.subTest(options=options):
                self.start(agents=1, hosts=4, options=options)
                self.start_proxy()
                first, other = InHost(self.bed.hosts[1]), InHost(self.bed.hosts[2])
                self.addCleanup(other.close)
                self.addCleanup(first.close)
                address = self.observer.address
                self.wait_until(lambda: other(get, "/healthz", address=address, port=PROXY_PORT)[0] == 200,
                                "the proxy serves")
                streams = first(open_streams, address, PROXY_PORT, 64)
                self.addCleanup(lambda held=streams: [s.close() for s in held])
                self.assertEqual(first(get, "/healthz", address=address, port=PROXY_PORT)[0], first_more)
                self.assertEqual(other(get, "/healthz", address=address, port=PROXY_PORT)[0], second)

    def test_bad_trusted_proxies_are_refused_before_anything_is_sent(self):
        self.assert_refused_before_anything_is_sent("--trusted-proxy",
                                                    ["", "localhost", "127.0.0.01", "::1", "10.0.0.0/8", "1.2.3"])

    def assert_a_reader_stays(self, what, reader, sources, rate=None):
        """A reader in `reader` that takes every byte as it comes stays connected for twice the
        idle time and more, with the whole view of `sources` forged members and the changes
        after it; with `rate`, new sources keep coming at that rate all along."""
        address = self.observer.address
        self.bed.hosts[2].run([PYTHON, SPOOF_FLOOD, address, "--count", str(sources), "--payload", "join",
                               "--sources", "198.18.100.0-198.18.103.255"], timeout=60)
        self.wait_until(lambda: self.members()["counts"] == {"present": 2, "silent": sources, "left": 0},
                        "the forged sources are silent")
        if rate:
            trickle = self.bed.hosts[2].popen([PYTHON, SPOOF_FLOOD, address, "--count", str(rate * 60), "--rate",
                                               str(rate), "--payload", "join", "--sources",
                                               "198.18.110.0-198.18.140.255"], stdout=subprocess.DEVNULL)
            self.addCleanup(trickle.wait)
            self.addCleanup(trickle.kill)
        in_reader = InHost(reader)
        self.addCleanup(in_reader.close)
        seconds = 2 * IDLE_SECONDS + 5
        closed, events = in_reader(read_stream_for, address, seconds, timeout=60)
        print(f"  [serve: {what} was {'still connected after' if closed is None else 'dropped after'} "
              f"{seconds if closed is None else closed:.1f} s, with {len(events)} events]", flush=True)
        self.assertIsNone(closed, "the stream was closed")
        self.assertEqual(events[0], "event: members")
        self.assertIn("event: group", events[1:])  # and the rounds after it

    def test_a_slow_reader_that_takes_every_event_stays(self):
        # Behind a link of 96 kbit/s whose queue holds a second of it, the whole view of a
        # thousand members takes some 15 s.
        self.start(agents=2, hosts=5, options=["--listen", "0.0.0.0:9190"])
        reader = self.bed.hosts[3]
        self.bed.bridge.run(["tc", "qdisc", "add", "dev", reader.bridge_port, "root", "tbf", "rate", "96kbit",
                             "burst", "4kb", "latency", "1s"])
        self.assert_a_reader_stays("a reader at 96 kbit/s", reader, 1000)

    def test_a_far_reader_that_takes_every_event_stays(self):
        # 0.3 s away each way, as the round trip tells (what it sends waits 0.6 s on its way),
        # while 40 new sources a second keep its stream busy: many bytes sent, not yet acknowledged.
        self.start(agents=2, hosts=5, options=["--listen", "0.0.0.0:9190"])
        reader = self.bed.hosts[3]
        line = reader.popen([PYTHON, DELAY_LINE, self.observer.address, "--delay", "0.6"], stdout=subprocess.PIPE,
                            text=True)
        self.addCleanup(line.wait)
        self.addCleanup(line.kill)
        self.assertIn("ready", line.stdout.readline())
        with contextlib.closing(InHost(reader)) as in_reader:
            self.assertGreater(in_reader(connect_seconds, self.observer.address), 0.5)  # the handshake's round trip
        self.assert_a_reader_stays("a reader 0.3 s away", reader, 100, rate=40)

    @unittest.skipIf(SANITIZED, "the sanitizers' runtime needs file descriptors and time of its own")
    def test_accept_errors_do_not_spin(self):
        # With few file descriptors, connections beyond them wait in the listen queue, where
        # accept fails with EMFILE; the server waits before it tries again.
        self.start(agents=1, wrapper=["prlimit", "--nofile=48", "--"])

        def hold_connections(count):
            return [socket.create_connection(("127.0.0.1", PORT), timeout=10) for _ in range(count)]
        held = self.host(hold_connections, 80)
        self.addCleanup(lambda: [c.close() for c in held])
        time.sleep(0.5)
        spent = cpu_seconds(self.serve.pid)
        time.sleep(3)
        spent = cpu_seconds(self.serve.pid) - spent
        print(f"  [serve: {spent:.2f} s of CPU in 3 s while accept failed]", flush=True)
        self.assertLess(spent, 1.0)
        for connection in held:
            connection.close()
        self.wait_until(lambda: self.host(get, "/healthz")[0] == 200, "served again once they are gone")

    def test_host_names(self):
        self.start(agents=1, options=["--host-name", "observer.example", "--host-name", "Tintcheck"])
        for host, status in [("observer.example", 200), ("observer.example:9190", 200), ("tintcheck", 200),
                             ("other.example", 421)]:
            with self.subTest(host=host):
                self.assertEqual(self.host(get, "/healthz", headers={"Host": host})[0], status)

    def test_bad_host_names_are_refused_before_anything_is_sent(self):
        self.assert_refused_before_anything_is_sent("--host-name", ["", "two words", "observer.example:9190", "-x"])

    def test_ends_cleanly_on_sigterm_with_its_leave(self):
        self.start(agents=1)
        peer = self.bed.peer(self.bed.hosts[1], join=[GROUP])
        self.assertEqual(peer.expect({"src": self.observer.address, "data": LIST_PACKET}, timeout=3).dst, GROUP)
        peer.drain()
        self.serve.send_signal(signal.SIGTERM)
        self.assertEqual(self.serve.wait(5), 0)
        self.assertEqual(peer.expect({"src": self.observer.address, "data": LEAVE_PACKET}, timeout=2).dst, GROUP)

    def test_follows_the_group_route_to_another_segment(self):
        # An observer on a laptop: its cable's segment has one agent; it moves to another
        # segment, where another agent runs, and its list follows without a restart.
        self.start(agents=1, hosts=2)
        second = self.bed.add_segment()
        other_agent = self.bed.add_host(second)
        start_agent(other_agent)
        laptop = self.observer.attach(second)
        agents = lambda: {m["address"] for m in self.members()["members"] if m["agent"]}
        self.wait_until(lambda: agents() == {self.agent_hosts[0].address}, "the first segment's agent is listed")
        moved = time.monotonic()
        self.observer.set_link(False)
        self.observer.add_multicast_route(laptop.name)
        # A list request finds the other segment's agent by its route alone; hearing the group's
        # announcements there takes the membership.
        joined = self.wait_until(lambda: (laptop.name, GROUP) in {(i, g) for i, g, _ in self.observer.multicast_memberships()},
                                 "serve joined the group on the second segment", timeout=5)
        listed = self.wait_until(lambda: other_agent.address in agents(), "the second segment's agent is listed",
                                 timeout=5)
        print(f"  [serve: joined on the second segment {joined - moved:.2f} s after the move, its agent listed "
              f"{listed - moved:.2f} s after]", flush=True)
        self.serve.send_signal(signal.SIGTERM)
        self.assertEqual(self.serve.wait(5), 0)
        self.assertIn(f"tintcheck: joined the group tintCHECK4 on {laptop.name} ({laptop.address}) after a "
                      "network change; announced\n", self.serve.stderr.read())

    def serve_under_a_watchdog(self, period_usec):
        """serve alone in a host, told of a service manager and a watchdog: (host, manager, process)."""
        self.bed = TestBed(1).start()
        self.addCleanup(self.bed.close)
        observer = self.bed.hosts[0]
        manager = NotifyListener(observer)
        serve = observer.popen([TOOL, "serve"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, NOTIFY_SOCKET=manager.name, WATCHDOG_USEC=str(period_usec)))
        self.addCleanup(serve.wait)
        self.addCleanup(serve.kill)
        return observer, manager, serve

    def test_tells_a_service_manager_once_it_listens_and_is_on_the_group(self):
        observer, manager, _ = self.serve_under_a_watchdog(400000)
        ready, _ = manager.next()
        self.assertEqual(ready, f"READY=1\nSTATUS=on the group tintCHECK4 at {GROUP}; serving HTTP on 127.0.0.1:{PORT}")
        host = InHost(observer)
        self.addCleanup(host.close)
        self.assertEqual(host(get, "/healthz")[0], 200)  # it answers once it said so
        self.assertGreaterEqual(manager.collect(1.0).count("WATCHDOG=1"), 2)

    def test_the_watchdog_hears_nothing_while_the_http_thread_is_stopped(self):
        # The group's loop turns on while the server's is stuck: a watchdog must restart it all.
        observer, manager, serve = self.serve_under_a_watchdog(1000000)
        self.assertTrue(manager.next()[0].startswith("READY=1"))
        self.assertEqual(manager.next()[0], "WATCHDOG=1")
        (server,) = threads(serve.pid)  # the HTTP server's thread, beside the group's loop
        stop = 4.0
        with stopped_thread(server):
            stopped = time.monotonic()
            during = manager.collect(stop, since=stopped).count("WATCHDOG=1")
            host = InHost(observer)
            self.addCleanup(host.close)
            with self.assertRaises(OSError):  # it does not answer, indeed
                host(lambda: get("/healthz", timeout=1.0))
        print(f"  [serve: {during} WATCHDOG=1 while the HTTP thread was stopped for {stop:.0f} s, "
              f"WatchdogSec=1]", flush=True)
        # What was fresh when it stopped may be vouched for once more, no longer.
        self.assertLessEqual(during, 2)
        self.assertEqual(manager.next()[0], "WATCHDOG=1")  # and again once it turns
        self.assertEqual(host(get, "/healthz")[0], 200)

    def test_listens_on_loopback_unless_told_otherwise(self):
        self.start(agents=1)
        other = InHost(self.bed.hosts[1])
        self.addCleanup(other.close)
        with self.assertRaises(OSError):
            other(socket.create_connection, (self.observer.address, PORT), 2)


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(270)
    unittest.main(verbosity=2)
