"""The library in a program's own event loop: the Boost.Asio and libuv examples, each run in a
test-bed host beside real agents. Each prints the members that answer its list request and those
that join later, and ends at once, with status 0, on the signals that stop a program."""
import os
import signal
import subprocess
import unittest

from testbed import JOIN_PACKET, Lines, Sniffer, TestBed, skip_unless_root, start_agent

EXAMPLES = os.environ.get("TINTCHECK_EXAMPLES", "build/release/examples")
PROGRAMS = ("asio_members", "libuv_members")


@skip_unless_root
class CallersLoopTest(unittest.TestCase):
    def run_example(self, program, stop):
        bed = TestBed(3).start()
        self.addCleanup(bed.close)
        early, own, late = bed.hosts
        sniffer = Sniffer(early)
        start_agent(early)
        sniffer.wait_for(src=early.address, data=JOIN_PACKET)  # there before the example asks
        process = own.popen([os.path.join(EXAMPLES, program)], stdout=subprocess.PIPE, text=True)
        lines = Lines(process.stdout)
        self.wait_for_line(lines, f"joined {early.address}")  # it answered the list request
        start_agent(late)
        self.wait_for_line(lines, f"joined {late.address}")
        os.kill(process.pid, stop)
        self.assertEqual(process.wait(timeout=5), 0)

    def wait_for_line(self, lines, wanted):
        seen = []
        while (line := lines.next().rstrip("\n")) != wanted:
            seen.append(line)
        return seen

    def test_prints_members_there_before_and_after_and_ends_on_a_stop_signal(self):
        for program in PROGRAMS:
            for stop in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(program=program, signal=stop.name):
                    self.run_example(program, stop)


if __name__ == "__main__":
    unittest.main(verbosity=2)
