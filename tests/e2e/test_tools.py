"""The operator tools for real, in the test bed: the tintcheck client against running agents,
and the Wireshark dissector on a capture made there."""
import faulthandler
import json
import os
import pty
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from testbed import (DEFAULT_RECEIVE_BUFFER, GREETING_PACKET, GROUP, JOIN_PACKET, LEAVE_PACKET, LIST_PACKET, ODD_FRAMES,
                     PYTHON, SPOOF_FLOOD, Lines, Sniffer, TestBed, packet, skip_unless_root, start_agent,
                     status_kib)
from testbed.agents import AGENT

TOOL = os.environ.get("TINTCHECK_TOOL", "build/release/tools/tintcheck/tintcheck")
# A process with no capability at all, not even as root.
WITHOUT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all", "--"]
HOLD_PORT = ("import socket, sys, time; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('', 9090)); "
             "print('held', flush=True); time.sleep(600)")
DISSECTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wireshark", "tintcheck.lua")
# Sends the bytes (hex) as one UDP datagram to the address's port 9090, from a port of the system's choosing.
SEND = ("import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(bytes.fromhex(sys.argv[1]), "
        "(sys.argv[2], 9090))")
# A whole packet of a command that nothing answers, sent to mark a moment.
MARK = packet(4242, b"mark")
# The captured datagrams that the client parses at a time (kCapturedBatch, tools/tintcheck/shared/session.cpp).
CAPTURED_BATCH = 256
# Starts a process on the first processor alone, where it competes with the others started so.
ON_CPU_0 = ["taskset", "--cpu-list", "0"]


def write_file(path, text):
    with open(path, "w") as file:
        file.write(text)


def read_file(path):
    with open(path) as file:
        return file.read()


def member_line(address, answers=r"\d+", greetings=r"\d+"):
    return rf"{re.escape(address)}  \({answers} answers?, {greetings} greetings?\)"


def seen_until_now(sniffer, host, **match):
    """What the sniffer has seen, matching, once it has seen a mark that `host` sends to the group
    now: whatever the host sent before the mark crossed its interfaces before it."""
    host.run([PYTHON, "-c", SEND, MARK.hex(), GROUP])
    sniffer.wait_for(src=host.address, data=MARK)
    return [record for record in sniffer.sent(**match) if record["data"] != MARK]


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.05)


def captured_frames_dropped(host, pid):
    """How many frames the kernel dropped for want of room in the capture of process `pid`."""
    sockets = host.run(["ss", "-0", "-e", "-m", "-p", "-n"]).stdout
    match = re.search(rf"pid={pid},.*\n\s*.*skmem:\(.*,d(\d+)\)", sockets)
    assert match, sockets
    return int(match.group(1))


@skip_unless_root
class ToolTest(unittest.TestCase):
    def bed(self, hosts, **kw):
        bed = TestBed(hosts, **kw).start()
        self.addCleanup(bed.close)
        return bed

    def agents(self, bed, hosts, settled=True):
        """Starts the agent in `hosts`; when `settled`, returns once each has announced itself and
        dealt with all that its start brought it: seen from a host without an agent, each has
        answered a list request sent after the last announcement."""
        watcher = next(host for host in bed.hosts if host not in hosts)
        sniffer = Sniffer(watcher) if settled else None
        for host in hosts:
            start_agent(host)
        if not sniffer:
            return
        addresses = {host.address for host in hosts}
        wait_until(lambda: addresses <= {r["src"] for r in sniffer.sent(dst=GROUP, data=JOIN_PACKET)},
                   len(hosts) * 0.5 + 10, "every agent announced itself")
        watcher.run([PYTHON, "-c", SEND, LIST_PACKET.hex(), GROUP])
        wait_until(lambda: addresses <= {r["src"] for r in sniffer.sent(dst=watcher.address, data=JOIN_PACKET)},
                   len(hosts) * 0.5 + 10, "every agent answered")
        sniffer.process.kill()
        sniffer.process.wait()

    def test_members_lists_every_agent_in_address_order_and_never_itself(self):
        bed = self.bed(4)
        client = bed.hosts[3]
        self.agents(bed, bed.hosts[:3])
        started = time.monotonic()
        result = client.run([TOOL, "members"])
        self.assertLess(time.monotonic() - started, 4.0)  # a plain run stays short
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 3, result.stdout)
        for line, host in zip(lines, bed.hosts[:3]):
            self.assertRegex(line, member_line(host.address))
        self.assertEqual(result.stderr, "")
        document = json.loads(client.run([TOOL, "members", "--json", "--expect", "3"]).stdout)
        self.assertEqual((document["group"], document["address"], document["expected"]), ("tintCHECK4", GROUP, 3))
        self.assertEqual([m["address"] for m in document["members"]], [h.address for h in bed.hosts[:3]])
        self.assertTrue(all(m["agent"] and m["answers"] + m["greetings"] >= 1 for m in document["members"]))

    def test_members_for_prometheus_and_ansible(self):
        bed = self.bed(3)
        self.agents(bed, bed.hosts[:2])
        client = bed.hosts[2]
        folder = tempfile.mkdtemp(prefix="tintcheck-members-")
        self.addCleanup(shutil.rmtree, folder)
        agents = [h.address for h in bed.hosts[:2]]

        targets = os.path.join(folder, "targets.json")
        with open(targets, "w") as old:
            old.write("[]\n")  # replaced as a whole
        result = client.run([TOOL, "members", "--format", "file-sd", "--sd-port", "9100", "--sd-port", "9190",
                             "--output", targets])
        self.assertEqual(result.stdout, "")
        with open(targets) as written:
            self.assertEqual(json.load(written), [
                {"targets": [f"{a}:9100", f"{a}:9190"],
                 "labels": {"__meta_tintcheck_state": "present", "__meta_tintcheck_agent": "true",
                            "__meta_tintcheck_group": "tintCHECK4"}} for a in agents])
        self.assertEqual(os.listdir(folder), ["targets.json"])  # no temporary file left

        inventory = os.path.join(folder, "inventory.json")
        client.run([TOOL, "members", "--format", "ansible", "--output", inventory])
        listed = json.loads(subprocess.run(["ansible-inventory", "-i", inventory, "--list"], check=True, text=True,
                                           capture_output=True, env=dict(os.environ, HOME=folder)).stdout)
        self.assertEqual(sorted(listed["tintcheck"]["hosts"]), agents)
        variables = listed["_meta"]["hostvars"]
        self.assertEqual([(variables[a]["tintcheck_agent"], variables[a]["tintcheck_state"]) for a in agents],
                         [(True, "present"), (True, "present")])

    def test_members_replaces_its_output_safely(self):
        bed = self.bed(4)
        self.agents(bed, bed.hosts[:2])
        clients = bed.hosts[2:]
        folder = tempfile.mkdtemp(prefix="tintcheck-output-")
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o1777)  # a folder that anyone may write to, as /tmp
        targets = os.path.join(folder, "targets.json")
        victim = os.path.join(folder, "victim")
        write_file(victim, "precious\n")
        command = [TOOL, "members", "--format", "file-sd", "--sd-port", "9100", "--output", targets]
        # As the unit runs it: a umask of 077.
        under_umask = ["sh", "-c", 'umask 077 && exec "$@"', "sh", *command]
        # A link planted where a fixed temporary name would be: a run as root writes nothing through it.
        os.symlink(victim, targets + ".tmp")
        write_file(targets, "[]\n")
        # Another account's file with set-id bits, which a change of owner alone would clear.
        os.chown(targets, 65534, 65534)
        os.chmod(targets, 0o6775)
        with open(targets) as reader:  # Prometheus, reading the old list as the new one comes
            old = os.fstat(reader.fileno())
            clients[0].run(under_umask)
            self.assertEqual(reader.read(), "[]\n")  # the old list, whole: a new file took its name
        self.assertEqual(read_file(victim), "precious\n")
        kept = os.stat(targets)
        self.assertNotEqual(kept.st_ino, old.st_ino)
        self.assertEqual((kept.st_mode & 0o7777, kept.st_uid, kept.st_gid), (0o6775, 65534, 65534))
        self.assertEqual(len(json.loads(read_file(targets))), 2)
        # A new file is readable by the readers in other accounts (Prometheus), whatever the umask.
        os.remove(targets)
        clients[0].run(under_umask)
        self.assertEqual(os.stat(targets).st_mode & 0o7777, 0o644)
        # Two runs at once (two timers): the list is always one of theirs, whole, and nothing is left beside it.
        for _ in range(3):
            runs = [client.popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for client in clients]
            for run in runs:
                self.assertEqual(run.wait(30), 0, run.stderr.read())
            self.assertEqual(len(json.loads(read_file(targets))), 2)
            self.assertEqual(sorted(os.listdir(folder)), ["targets.json", "targets.json.tmp", "victim"])
        # No member answering (a group that nobody is in, as during an outage): the list is kept.
        before = read_file(targets)
        nobody = command + ["--group", "nobody-here", "--wait", "500"]
        result = clients[0].run(nobody, check=False)
        self.assertEqual((result.returncode, read_file(targets)), (4, before))
        self.assertEqual(result.stderr, f"tintcheck: no member to list answered within 0.5 s; {targets} keeps the 2 it "
                                        "lists (--allow-empty replaces it all the same)\n")
        self.assertEqual(clients[0].run(nobody + ["--allow-empty"]).returncode, 0)
        self.assertEqual(json.loads(read_file(targets)), [])

    def test_members_output_refuses_what_is_not_a_regular_file(self):
        bed = self.bed(1)
        host = bed.hosts[0]
        sniffer = Sniffer(host)
        folder = tempfile.mkdtemp(prefix="tintcheck-refused-")
        self.addCleanup(shutil.rmtree, folder)
        victim = os.path.join(folder, "victim")
        write_file(victim, "precious\n")
        table = [  # name, how it is made, what the line calls it
            ("link", lambda path: os.symlink(victim, path), "a symbolic link"),
            ("pipe", os.mkfifo, "a pipe"),
            ("null", lambda path: os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3)), "a device"),
            ("folder", lambda path: (os.mkdir(path), write_file(os.path.join(path, "inside"), "kept\n")), "a folder"),
        ]
        for name, make, called in table:
            with self.subTest(name=name):
                target = os.path.join(folder, name)
                make(target)
                before = os.lstat(target)
                result = host.run([TOOL, "members", "--format", "file-sd", "--sd-port", "9100", "--output", target],
                                  check=False)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr, f"tintcheck: --output: {target} is {called}, not a regular file; it "
                                                "is left as it is\n")
                after = os.lstat(target)
                self.assertEqual((after.st_ino, after.st_mode, after.st_rdev), (before.st_ino, before.st_mode,
                                                                                before.st_rdev))
        self.assertEqual(read_file(victim), "precious\n")
        self.assertEqual(sorted(os.listdir(folder)), sorted(["victim", *(name for name, _, _ in table)]))
        self.assertEqual(os.listdir(os.path.join(folder, "folder")), ["inside"])
        self.assertEqual(seen_until_now(sniffer, host), [])

    def answering_peer(self, bed, host):
        """Another program in `host`: it answers every list request, and greets nobody."""
        other = bed.peer(host, join=[GROUP])
        answering = threading.Event()

        def answer():
            while not answering.is_set():
                for request in other.collect(0.05, {"data": LIST_PACKET}):
                    other.send(JOIN_PACKET, request.src)
        threading.Thread(target=answer, daemon=True).start()
        self.addCleanup(answering.set)

    def test_members_output_keeps_a_list_only_from_an_answer_that_lists_nobody(self):
        bed = self.bed(2)
        self.answering_peer(bed, bed.hosts[0])  # it answers, and is no target: not an agent
        client = bed.hosts[1]
        folder = tempfile.mkdtemp(prefix="tintcheck-kept-")
        self.addCleanup(shutil.rmtree, folder)
        two_targets = json.dumps([{"targets": [f"198.18.7.{i}:9100"], "labels": {}} for i in (1, 2)]) + "\n"
        two_hosts = json.dumps({"tintcheck": {"hosts": {"198.18.7.1": {}, "198.18.7.2": {}}}}) + "\n"
        file_sd = ["--format", "file-sd", "--sd-port", "9100"]
        # Ansible lists other programs too: outside --sd-subnet, the peer is no host.
        ansible = ["--format", "ansible", "--sd-subnet", "10.0.0.0/8"]
        table = [  # the file before, the options, exit status, the file after (None: as before)
            (two_targets, file_sd, 4, None),
            (two_hosts, ansible, 4, None),
            ("[]\n", file_sd, 0, "[]\n"),  # a list of nobody is no list to keep
            ('{"tintcheck": {"hosts": {}}}\n', ansible, 0, '{"tintcheck":{"hosts":{}}}\n'),
            (two_targets, [*file_sd, "--allow-empty"], 0, "[]\n"),
        ]
        for before, options, status, after in table:
            with self.subTest(before=before[:30], options=options):
                path = os.path.join(folder, "list.json")
                write_file(path, before)
                result = client.run([TOOL, "members", *options, "--wait", "500", "--output", path], check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(read_file(path), before if after is None else after)
                if status == 4:
                    self.assertEqual(result.stderr, f"tintcheck: no member to list answered within 0.5 s; {path} "
                                                    "keeps the 2 it lists (--allow-empty replaces it all the same)\n")

    def test_members_shows_progress_on_a_terminal_only(self):
        bed = self.bed(2)
        self.agents(bed, bed.hosts[:1])
        for terminal, args in ((True, []), (False, []), (True, ["--json"])):
            with self.subTest(terminal=terminal, args=args):
                controller, terminal_end = pty.openpty() if terminal else os.pipe()
                process = bed.hosts[1].popen([TOOL, "members", "--wait", "1000", *args], stdout=subprocess.PIPE,
                                             stderr=terminal_end)
                os.close(terminal_end)
                stdout, _ = process.communicate(timeout=10)
                shown = b""
                try:
                    while chunk := os.read(controller, 4096):
                        shown += chunk
                except OSError:  # the terminal's other end has closed
                    pass
                os.close(controller)
                self.assertEqual(process.returncode, 0)
                self.assertIn(bed.hosts[0].address.encode(), stdout)
                if terminal and not args:
                    self.assertRegex(shown, rb"\r\x1b\[K1 member so far, \d\.\d s left")
                    self.assertTrue(shown.endswith(b"\r\x1b[K"), shown[-40:])  # the line is cleared at the end
                else:
                    self.assertEqual(shown, b"")

    def test_a_member_that_answers_but_never_greets_is_marked(self):
        bed = self.bed(3)
        self.agents(bed, bed.hosts[:1])
        self.answering_peer(bed, bed.hosts[1])
        result = bed.hosts[2].run([TOOL, "members"])
        self.assertRegex(result.stdout, member_line(bed.hosts[0].address))
        self.assertRegex(result.stdout, rf"{re.escape(bed.hosts[1].address)}  \(\d+ answers?, no greeting: not an agent\)")

    def test_members_lists_all_of_100_agents_with_5_percent_loss_each_way(self):
        agents = 100
        bed = self.bed(agents + 1, static_neighbours=True)
        client = bed.hosts[agents]
        self.agents(bed, bed.hosts[:agents])
        client.lose_datagrams(5)
        for run in range(3):
            document = json.loads(client.run([TOOL, "members", "--json"]).stdout)
            found = [m["address"] for m in document["members"]]
            self.assertEqual(found, [h.address for h in bed.hosts[:agents]], f"run {run}")

    def test_members_with_expect_finds_a_fleet_still_booting(self):
        agents = 40
        bed = self.bed(agents + 1, static_neighbours=True)
        client = bed.hosts[agents]
        self.agents(bed, bed.hosts[:agents], settled=False)
        started = time.monotonic()
        result = client.run([TOOL, "members", "--expect", str(agents), "--wait", "120000"], timeout=150)
        took = time.monotonic() - started
        self.assertEqual(len(result.stdout.splitlines()), agents, result.stdout)
        self.assertLess(took, 60)
        # A member too many: the list that was heard, and a status and a line that say it is short.
        result = client.run([TOOL, "members", "--expect", str(agents + 1), "--wait", "1000"], check=False)
        self.assertEqual(result.returncode, 3)
        listed = len(result.stdout.splitlines())
        self.assertEqual(result.stderr, f"tintcheck: {listed} of {agents + 1} expected members answered within 1.0 s\n")

    def test_members_says_how_many_members_a_capped_receive_buffer_holds(self):
        bed = self.bed(2)
        sender, client = bed.hosts
        sniffer = Sniffer(client)
        # Its request for a buffer changes nothing, as where the system caps it low.
        members = client.popen([PYTHON, DEFAULT_RECEIVE_BUFFER, TOOL, "members", "--wait", "3000"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        sniffer.wait_for(src=client.address, data=LIST_PACKET)
        # More members than the buffer holds answer at once: forged ones, which count alike.
        sender.run([PYTHON, SPOOF_FLOOD, client.address, "--count", "200", "--payload", "join",
                    "--sources", "198.18.100.0-198.18.100.199"])
        listed, told = members.communicate(timeout=10)
        self.assertEqual(len(listed.splitlines()), 200)
        granted = int(client.sysctl("net.core.rmem_default")) // 2  # Linux keeps twice the size asked for
        self.assertIn(f"tintcheck: the system gave a receive buffer of {granted} bytes, not the {4 << 20} asked "
                      f"for: it holds the answers of some {granted // 850} members at once, and a larger fleet's "
                      f"may be lost (raise net.core.rmem_max to {4 << 20}, or run as root)", told.splitlines())

    def test_capture_mode_on_a_machine_that_runs_the_agent(self):
        bed = self.bed(3)
        agent_host = bed.hosts[0]
        self.agents(bed, bed.hosts[:2])
        sniffer = Sniffer(agent_host)
        result = agent_host.run([TOOL, "members", "--json"])
        members = json.loads(result.stdout)["members"]
        self.assertEqual([m["address"] for m in members], [h.address for h in bed.hosts[:2]])  # this machine's too
        # It only asks: a join or a leave from here would be the agent's, coming or going.
        sent = seen_until_now(sniffer, agent_host, src=agent_host.address, dst=GROUP)
        self.assertEqual({r["data"] for r in sent}, {LIST_PACKET})
        self.assertEqual([m["agent"] for m in members], [None, None])  # not told apart without greetings
        text = agent_host.run([TOOL, "members"]).stdout.splitlines()
        self.assertRegex(text[1], rf"^{re.escape(bed.hosts[1].address)}  \(\d+ answers?\)$")
        peer = bed.peer(bed.hosts[2], join=[GROUP])
        agent_host.run([TOOL, "send", "--to", bed.hosts[2].address, "5", "from an agent host"])
        datagram = peer.expect({"src": agent_host.address, "data": packet(5, b"from an agent host")}, timeout=2)
        self.assertNotEqual(datagram.sport, 9090)  # from a port of the system's choosing, to the peer's 9090

    def wait_for_capture(self, prober, host, printed):
        """Sends joins from `prober` to `host` until the watch there, reading its capture, prints
        one: its capture is open from then on. `printed`: the lines printed within a moment."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            prober.run([PYTHON, "-c", SEND, JOIN_PACKET.hex(), host.address])
            if any(prober.address in line.split() for line in printed()):
                return
        self.fail("the watch printed nothing of what reached its capture")

    def port_holder(self, host):
        """A program that holds port 9090 in `host`, as the agent would, and reads nothing."""
        holder = host.popen([PYTHON, "-c", HOLD_PORT], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def test_capture_mode_parses_a_backlog_of_many_senders_as_it_takes_it(self):
        bed = self.bed(2)
        host, forger = bed.hosts
        self.port_holder(host)
        watch = host.popen([TOOL, "watch"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(watch.wait)
        self.addCleanup(watch.kill)
        lines = Lines(watch.stdout)
        self.wait_for_capture(forger, host, lambda: lines.collect(0.2))
        # More senders than the client keeps buffers for, each with one whole join, all waiting
        # at once: every one of them is heard.
        senders = 6000
        watch.send_signal(signal.SIGSTOP)
        forger.run([PYTHON, SPOOF_FLOOD, host.address, "--count", str(senders), "--payload", "join",
                    "--sources", "198.18.64.0-198.18.87.111"], timeout=60)
        watch.send_signal(signal.SIGCONT)
        heard = set()
        while len(heard) < senders:
            try:
                heard.add(lines.next(timeout=5).split()[2])
            except AssertionError:
                break
            heard.discard(forger.address)  # what it sent to find the capture open
        self.assertEqual(len(heard), senders)

    def test_capture_mode_stops_on_a_signal_under_a_flood(self):
        # A capture that never runs dry: a flood that the client cannot keep up with, as it runs
        # at the lowest priority on the flood's one processor. Told to stop, the client finishes
        # the batch in hand and ends, with thousands of frames still waiting; a drain that took
        # all that waits would not end while the flood lasts, as watch runs with no deadline that
        # could end it instead. Counted in what it prints, a line a join, from a moment when it is
        # stopped.
        bed = self.bed(2)
        host, forger = bed.hosts
        self.port_holder(host)
        folder = tempfile.mkdtemp(prefix="tintcheck-flood-")
        self.addCleanup(shutil.rmtree, folder)
        printed = os.path.join(folder, "watch")
        with open(printed, "w") as output:
            watch = host.popen([*ON_CPU_0, "nice", "-n", "19", TOOL, "watch"], stdout=output)
        self.addCleanup(watch.wait)
        self.addCleanup(watch.kill)
        # Each process that the bed starts leads a session of its own, which the scheduler may
        # treat as a group of its own (autogroup): the group's priority is the one that counts.
        if os.path.exists(f"/proc/{watch.pid}/autogroup"):
            write_file(f"/proc/{watch.pid}/autogroup", "19")

        def lines():
            with open(printed, "rb") as text:
                return text.read().count(b"\n")
        self.wait_for_capture(forger, host, lambda: (time.sleep(0.2), read_file(printed).splitlines())[1])
        flooders = [forger.popen([*ON_CPU_0, PYTHON, SPOOF_FLOOD, host.address, "--count", "100000000", "--payload",
                                  "join"], stdout=subprocess.DEVNULL) for _ in range(2)]
        for flooder in flooders:
            self.addCleanup(flooder.wait)
            self.addCleanup(flooder.kill)
        wait_until(lambda: lines() >= 5000, 60, "5,000 joins of the flood printed")
        # While the client runs, the kernel drops what its full capture has no room for.
        dropped = captured_frames_dropped(host, watch.pid)
        wait_until(lambda: captured_frames_dropped(host, watch.pid) > dropped, 60, "the capture full")
        watch.send_signal(signal.SIGSTOP)
        wait_until(lambda: read_file(f"/proc/{watch.pid}/stat").split(")")[1].split()[0] == "T", 10, "stopped")
        peak = status_kib(watch.pid, "VmHWM")
        before = lines()  # all that it printed: stopped, it writes nothing more
        watch.send_signal(signal.SIGINT)
        watch.send_signal(signal.SIGCONT)
        try:
            status = watch.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        after = lines() - before
        self.assertEqual([flooder.poll() for flooder in flooders], [None, None])  # the flood went on throughout
        print(f"\n  under a flood: {after} joins printed after the stop, peak resident memory {peak} KiB")
        self.assertEqual(status, 0, f"still running a minute after SIGINT, {after} joins printed since")
        self.assertLessEqual(after, CAPTURED_BATCH)
        # AddressSanitizer holds freed memory back for a while, so only a plain build can show it.
        if os.environ.get("TINTCHECK_SANITIZED") != "1":
            self.assertLess(peak, 32 * 1024)

    def test_capture_mode_takes_only_what_the_hosts_ip_stack_would(self):
        bed = self.bed(2)
        host, sender = bed.hosts
        self.port_holder(host)
        host.ip("link", "set", "eth0", "promisc", "on")  # frames for other hosts reach the capture too
        watch = host.popen([TOOL, "watch"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(watch.wait)
        self.addCleanup(watch.kill)
        lines = Lines(watch.stdout)
        self.wait_for_capture(sender, host, lambda: lines.collect(0.2))
        mac = host.run(["cat", "/sys/class/net/eth0/address"]).stdout.strip()
        sender.run([PYTHON, ODD_FRAMES, "eth0", mac, host.address])
        heard = []
        while not heard or heard[-1] != '"whole"':
            line = lines.next(timeout=5)
            if "command 5" in line:
                heard.append(line.split("command 5  ")[1].strip())
        self.assertEqual(heard, ['"whole"'])

    def test_without_capture_capability_it_says_what_to_do(self):
        bed = self.bed(1)
        host = bed.hosts[0]
        holder = bed.peer(host)  # holds port 9090, as a running agent would
        sniffer = Sniffer(host)
        result = host.run([*WITHOUT_CAPABILITIES, TOOL, "members"], check=False)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertRegex(result.stderr, r"^tintcheck: UDP port 9090 is held by a program of user root \(uid 0\); "
                                        r".*CAP_NET_RAW.*a machine without the agent\n$")
        self.assertEqual(seen_until_now(sniffer, host), [])
        holder.stop()

    def test_watch_names_each_kind_of_message_and_leaves_on_interrupt(self):
        for json_lines in (False, True):
            with self.subTest(json=json_lines):
                bed = self.bed(3)
                watcher, peer_host = bed.hosts[1], bed.hosts[2]
                peer = bed.peer(peer_host, join=[GROUP])
                watch = watcher.popen([TOOL, "watch", *(["--json"] if json_lines else [])], stdout=subprocess.PIPE,
                                      text=True)
                self.addCleanup(watch.wait)
                self.addCleanup(watch.kill)
                lines = Lines(watch.stdout)
                self.assertEqual(self.parse_watch(lines.next(), json_lines), (watcher.address, "joined"))
                start_agent(bed.hosts[0])
                self.assertEqual(self.parse_watch(lines.next(), json_lines), (bed.hosts[0].address, "joined"))
                sent = ((packet(5, b"hi there"), ("message", 5, "hi there")),
                        (packet(-7, b"\x00\xff"), ("message", -7, "hex:00ff")), (GREETING_PACKET, ("greeting",)),
                        (LIST_PACKET, ("asked",)), (LEAVE_PACKET, ("left",)))
                for data, _ in sent:
                    peer.send(data, watcher.address)
                for _, event in sent:
                    self.assertEqual(self.parse_watch(lines.next(), json_lines), (peer_host.address, *event))
                peer.drain()
                watch.send_signal(signal.SIGINT)
                self.assertEqual(watch.wait(5), 0)
                self.assertEqual(peer.expect({"src": watcher.address}, timeout=2).data, LEAVE_PACKET)

    @staticmethod
    def parse_watch(line, json_line):
        if json_line:
            record = json.loads(line)
            data = record.get("data", "hex:" + record["data_hex"] if "data_hex" in record else None)
            rest = (record["command"], data) if record["event"] == "message" else ()
            return (record["from"], record["event"], *rest)
        match = re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  (\w+) +(\S+)(?:  command (-?\d+)  (.*))?\n$", line)
        assert match, line
        event, source, command, data = match.groups()
        rest = (int(command), json.loads(data) if data.startswith('"') else data) if event == "message" else ()
        return (source, event, *rest)

    def test_send_puts_the_exact_bytes_on_the_wire_and_nothing_else(self):
        bed = self.bed(2)
        sender, receiver = bed.hosts
        peer = bed.peer(receiver, join=[GROUP])
        sniffer = Sniffer(sender)
        sender.run([TOOL, "send", "--to", receiver.address, "5", "hello"])
        datagram = peer.expect({"src": sender.address}, timeout=2)
        self.assertEqual((datagram.data, datagram.dst), (packet(5, b"hello"), receiver.address))
        sender.run([TOOL, "send", "--hex", "-7", "00ff"])
        datagram = peer.expect({"src": sender.address}, timeout=2)
        self.assertEqual((datagram.data, datagram.dst), (packet(-7, b"\x00\xff"), GROUP))
        self.assertEqual([(r["dst"], r["data"]) for r in seen_until_now(sniffer, sender, src=sender.address)],
                         [(receiver.address, packet(5, b"hello")), (GROUP, packet(-7, b"\x00\xff"))])

    def test_bad_input_gets_one_line_a_status_and_nothing_on_the_wire(self):
        bed = self.bed(2)
        host = bed.hosts[0]
        sniffer = Sniffer(host)
        table = [  # arguments, exit status, what the line says
            ([], 2, "a subcommand is required"),
            (["bogus"], 2, "unknown subcommand 'bogus'"),
            (["send", "5"], 2, "DATA is required"),
            (["send", "five", "x"], 2, "COMMAND: 'five' is not a whole number"),
            (["members", "--port", "0"], 2, "--port"),
            (["members", "--wait", "0"], 2, "--wait"),
            (["members", "--expect", "0"], 2, "--expect"),
            (["members", "--group", ""], 2, "--group: the group name is empty"),
            (["members", "--format", "yaml"], 2, "'yaml' is none of text, json, file-sd, ansible"),
            (["members", "--format", "file-sd"], 2, "--sd-port"),
            (["members", "--format", "file-sd", "--sd-port", "65536"], 2, "--sd-port: the port must be"),
            (["members", "--format", "file-sd", "--sd-port", "x"], 2, "--sd-port: the port must be"),
            (["members", "--sd-port", "9100"], 2, "--sd-port: only with --format file-sd"),
            (["members", "--output", "x.json"], 2, "--output: only with"),
            (["members", "--json", "--format", "ansible"], 2, "--format"),
            (["address", ""], 2, "NAME: the group name is empty"),
            (["send", "--hex", "1", "xyz"], 2, "odd count"),
            (["send", "--hex", "7", " 1"], 2, "' 1' is not a pair of hexadecimal digits"),
            (["send", "--hex", "7", "+1"], 2, "'+1' is not a pair"),
            (["send", "--hex", "7", "00-f"], 2, "'-f' is not a pair"),
            (["send", "--to", "198.18.0", "5", "x"], 2, "'198.18.0' is neither an IPv4 address"),
            (["send", "--to", "0x7f.1", "5", "x"], 2, "'0x7f.1' is neither"),
            (["send", "--to", "0.0.0.0", "5", "x"], 2, "0.0.0.0 names no destination"),
            (["send", "--to", "", "5", "x"], 2, "--to: the address is empty"),
            (["send", "--to", "no-such-host.invalid", "5", "x"], 2, "'no-such-host.invalid' does not resolve"),
            (["send", "5", "x" * 65500], 2, "at most 65499 bytes"),
            (["send", "--to", "198.19.0.1", "5", "x"], 1, "cannot send to 198.19.0.1: the network is unreachable"),
        ]
        for args, status, says in table:
            with self.subTest(args=args[:4]):
                result = host.run([TOOL, *args], check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("tintcheck: "), result.stderr)
                self.assertIn(says, result.stderr)
        self.assertEqual(seen_until_now(sniffer, host), [])

    def test_a_failed_write_to_standard_output_is_a_failure(self):
        for output, reason in (("/dev/full", "No space left on device"), (None, "Broken pipe")):
            with self.subTest(output=output or "closed pipe"):
                if output:
                    with open(output, "w") as full:
                        result = subprocess.run([TOOL, "address", "abc"], stdout=full, stderr=subprocess.PIPE, text=True)
                else:
                    reader, writer = os.pipe()
                    os.close(reader)
                    result = subprocess.run([TOOL, "address", "abc"], stdout=writer, stderr=subprocess.PIPE, text=True)
                    os.close(writer)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"tintcheck: cannot write to standard output: {reason}\n")

    def test_a_host_on_loopback_alone_never_lists_the_unspecified_address(self):
        # With the group routed on loopback and no source named for it, the host's own multicast
        # comes back from 0.0.0.0: the client's join and requests, the agent's announcement.
        # Neither alone nor beside an agent is that a member.
        script = ('ip link set lo up && ip route add 224.0.0.0/4 dev lo && echo alone && "$1" members --wait 800 && '
                  '{ "$2" 2>/dev/null & agent=$!; '
                  "until ss -Hlun 'sport = :9090' | grep -q .; do sleep 0.05; done; "
                  'echo beside; "$1" members --wait 1500; status=$?; kill $agent; wait $agent; exit $status; }')
        result = subprocess.run(["unshare", "--net", "sh", "-c", script, "host", TOOL, AGENT],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        alone, beside = result.stdout.split("beside\n")
        self.assertEqual(alone, "alone\n")
        # Its answers come from 127.0.0.1; its greeting went to 0.0.0.0, which nobody can be
        # greeted at, so the client cannot tell whether it is an agent.
        self.assertRegex(beside, r"^127\.0\.0\.1  \(\d+ answers\)\n$")

    def test_address_prints_group_addresses(self):
        for name, address in (("abc", "232.121.218.196"), ("ABC", "232.121.218.196"),
                              ("zzzzzzzzzz", "235.240.108.128"), ("tintCHECK4", GROUP),
                              ("0224.001.2.3", "0224.001.2.3"), ("240.1.1.1", "234.134.177.110")):
            result = subprocess.run([TOOL, "address", name], capture_output=True, text=True, check=True)
            self.assertEqual(result.stdout, address + "\n")

    def test_dissector_decodes_a_capture_made_in_the_bed(self):
        bed = self.bed(2)
        agent_host, member = bed.hosts
        capture = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tintcheck-{os.getpid()}.pcap")
        self.addCleanup(lambda: os.path.exists(capture) and os.unlink(capture))
        # It prints each packet as it takes it (-l -P), so that the test sees when it has them all.
        tshark = member.popen(["tshark", "-l", "-P", "-i", "eth0", "-w", capture, "-f", "udp port 9090"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(tshark.kill)
        messages = Lines(tshark.stderr)
        taken = Lines(tshark.stdout)
        while "Capturing on" not in messages.next(timeout=20):
            pass
        peer = bed.peer(member, join=[GROUP])
        start_agent(agent_host)
        peer.expect({"src": agent_host.address}, timeout=5)
        peer.send(JOIN_PACKET + LIST_PACKET, agent_host.address)  # both answered
        peer.expect({"src": agent_host.address}, timeout=2)
        peer.expect({"src": agent_host.address}, timeout=2)
        peer.send(b"\x00\x00\x00\x03\x00\x00\x00\x00", agent_host.address)
        for _ in range(5):
            taken.next(timeout=10)
        tshark.send_signal(signal.SIGINT)
        tshark.wait(10)
        decoded = subprocess.run(
            ["tshark", "-r", capture, "-X", f"lua_script:{DISSECTOR}", "-T", "fields", "-e", "ip.src",
             "-e", "tintcheck.length", "-e", "tintcheck.command", "-e", "tintcheck.name", "-e", "tintcheck.text",
             "-e", "_ws.expert.message", "-E", "occurrence=a", "-E", "aggregator=|"],
            capture_output=True, text=True, check=True).stdout.splitlines()
        rows = [line.split("\t") for line in decoded]
        a, m = agent_host.address, member.address
        self.assertEqual([row[:5] for row in rows], [
            [a, "8", "-101", "MemberJoin", ""],
            [m, "8|8", "-101|-100", "MemberJoin|MemberListRequest", ""],
            [a, "9", "0", "Greeting", "S"],
            [a, "8", "-101", "MemberJoin", ""],
            [m, "3", "", "", ""],
        ])
        self.assertIn("Length that no packet can have", rows[4][5])


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(270)
    unittest.main(verbosity=2)
