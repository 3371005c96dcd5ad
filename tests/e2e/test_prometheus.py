"""The fleet in a real Prometheus, across two LANs: an observer (`tintcheck serve`) on each LAN
with its agents, and Prometheus on a management segment that reaches both observers' second
interfaces. Prometheus discovers the agents through both observers' /sd, scrapes both /metrics
with a `lan` label, and evaluates the shipped alert rules. All inside the test bed."""
import faulthandler
import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from in_host import InHost
from testbed import TestBed, skip_unless_root, start_agent

TOOL = os.environ.get("TINTCHECK_TOOL", "build/release/tools/tintcheck/tintcheck")
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "prometheus",
                     "tintcheck.rules.yml")
OBSERVER_PORT = 9190
PROMETHEUS_PORT = 9090
NODE_EXPORTER_PORT = 9100


def prometheus_get(path):
    """The decoded JSON of one request to Prometheus on this host's loopback."""
    connection = http.client.HTTPConnection("127.0.0.1", PROMETHEUS_PORT, timeout=10)
    try:
        connection.request("GET", path)
        return json.loads(connection.getresponse().read())
    finally:
        connection.close()


def quick_rules(text):
    """The shipped rules with the member-silent rule made quick: silent for 3 s, firing at once,
    so that the test need not wait five minutes."""
    start = text.index("alert: TintcheckMemberSilent")
    end = text.index("- alert:", start)
    rule = text[start:end].replace("> 300", "> 3").replace("for: 1m", "for: 1s")
    return text[:start] + rule + text[end:]


@skip_unless_root
@unittest.skipUnless(os.path.exists(PROMETHEUS), "needs Debian's prometheus package")
class PrometheusTest(unittest.TestCase):
    def setUp(self):
        bed = self.bed = TestBed(3).start()
        self.addCleanup(bed.close)
        lan_b = bed.add_segment("198.19.0.0/17")
        management = bed.add_segment("198.19.128.0/17")
        self.observer_a, *agents_a = bed.hosts
        self.observer_b, *agents_b = [bed.add_host(lan_b) for _ in range(2)]
        self.agents = {"a": agents_a, "b": agents_b}
        self.processes = {host.address: start_agent(host)[0] for host in agents_a + agents_b}
        self.observers = {}
        for lan, observer in (("a", self.observer_a), ("b", self.observer_b)):
            # The group stays on its LAN; the management segment carries only HTTP.
            reachable = observer.attach(management).address
            self.observers[lan] = f"{reachable}:{OBSERVER_PORT}"
            serve = observer.popen([TOOL, "serve", "--every", "1", "--listen", self.observers[lan],
                                    "--sd-port", str(NODE_EXPORTER_PORT)], stdout=subprocess.DEVNULL)
            self.addCleanup(serve.wait)
            self.addCleanup(serve.kill)
        self.prometheus_host = bed.add_host(management, multicast_route=False)
        self.start_prometheus()

    def start_prometheus(self):
        folder = tempfile.mkdtemp(prefix="tintcheck-prometheus-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(RULES) as shipped, open(os.path.join(folder, "rules.yml"), "w") as rules:
            rules.write(quick_rules(shipped.read()))
        observers = list(self.observers.items())
        config = {
            "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
            "rule_files": [os.path.join(folder, "rules.yml")],
            "scrape_configs": [
                {"job_name": "tintcheck_observers",
                 "static_configs": [{"targets": [address], "labels": {"lan": lan}} for lan, address in observers]},
                {"job_name": "tintcheck_agents",
                 "http_sd_configs": [{"url": f"http://{address}/sd", "refresh_interval": "1s"}
                                     for _, address in observers],
                 # Discovery's own labels become the targets' labels only through relabelling.
                 "relabel_configs": [{"action": "labelmap", "regex": "__meta_tintcheck_(.+)"}]},
            ],
        }
        with open(os.path.join(folder, "prometheus.yml"), "w") as file:
            json.dump(config, file)  # JSON is YAML too
        self.prometheus = self.prometheus_host.popen(
            [PROMETHEUS, f"--config.file={folder}/prometheus.yml", f"--storage.tsdb.path={folder}/data",
             f"--web.listen-address=127.0.0.1:{PROMETHEUS_PORT}", "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.prometheus.wait)
        self.addCleanup(self.prometheus.kill)
        self.query_host = InHost(self.prometheus_host)
        self.addCleanup(self.query_host.close)

    def api(self, path):
        return self.query_host(prometheus_get, path)

    def wait_for(self, what, fetch, timeout=60.0):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = fetch()
                if last:
                    return last
            except (OSError, ValueError):
                pass
            time.sleep(0.5)
        raise AssertionError(f"not within {timeout} s: {what}; last seen {last!r}")

    def discovered(self):
        targets = self.api("/api/v1/targets")["data"]["activeTargets"]
        return {t["labels"]["instance"]: t["labels"] for t in targets if t["labels"]["job"] == "tintcheck_agents"}

    def present_by_lan(self):
        query = urllib.parse.quote('sum by (lan) (tintcheck_members{state="present"})')
        result = self.api(f"/api/v1/query?query={query}")["data"]["result"]
        return {r["metric"]["lan"]: int(float(r["value"][1])) for r in result}

    def scraped_names(self):
        """The metric names that Prometheus scraped from the observers."""
        match = urllib.parse.quote('{job="tintcheck_observers"}')
        return set(self.api(f"/api/v1/label/__name__/values?match[]={match}")["data"])

    def test_discovers_every_agent_of_both_lans_and_alerts_on_a_silent_one(self):
        expected = {f"{h.address}:{NODE_EXPORTER_PORT}": lan for lan, hosts in self.agents.items() for h in hosts}
        targets = self.wait_for("every agent of both LANs discovered",
                                lambda: (lambda found: found if set(found) == set(expected) else None)(self.discovered()))
        for instance, lan in expected.items():
            labels = targets[instance]
            self.assertEqual((labels["state"], labels["agent"], labels["group"]), ("present", "true", "tintCHECK4"))
            self.assertEqual(labels["observer"], self.observers[lan])

        # Every metric that a shipped rule reads is one that the observers export: a renamed
        # metric would leave its rule quiet for ever.
        with open(RULES) as shipped:
            used = set(re.findall(r"\btintcheck_[a-z_]+", "".join(line for line in shipped
                                                                   if not line.lstrip().startswith("#"))))
        self.assertIn("tintcheck_member_silence_seconds", used)
        deadline = time.monotonic() + 15
        while missing := used - self.scraped_names():  # each scrape, once a second, may add names
            if time.monotonic() > deadline:
                self.fail(f"read by the shipped rules, never scraped from the observers: {sorted(missing)}")
            time.sleep(0.5)

        counts = {lan: len(hosts) for lan, hosts in self.agents.items()}
        self.wait_for(f"each LAN's present count {counts}", lambda: self.present_by_lan() == counts)

        gone = self.agents["b"][0]
        self.processes[gone.address].kill()
        started = time.monotonic()

        def firing():
            alerts = self.api("/api/v1/alerts")["data"]["alerts"]
            return [a for a in alerts if a["labels"]["alertname"] == "TintcheckMemberSilent"
                    and a["labels"].get("address") == gone.address and a["state"] == "firing"]
        alert = self.wait_for("the member-silent alert firing for the killed agent", firing)[0]
        print(f"  [prometheus: the alert fired {time.monotonic() - started:.1f} s after the agent was killed]",
              flush=True)
        self.assertEqual(alert["labels"]["lan"], "b")
        # The others stay quiet.
        alerts = self.api("/api/v1/alerts")["data"]["alerts"]
        self.assertEqual({a["labels"].get("address") for a in alerts if a["labels"]["alertname"] == "TintcheckMemberSilent"},
                         {gone.address})


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(270)
    unittest.main(verbosity=2)
