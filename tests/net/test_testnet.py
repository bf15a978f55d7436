# SPDX-License-Identifier: GPL-3.0-or-later
"""Self-tests of the simulated QVK device and the test-network helper.

They build network namespaces, so run them only inside a private network
and mount namespace, from the repository root:

    unshare -n -m sh -c 'mount -t tmpfs tmpfs /run/netns 2>/dev/null || (mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns); python3 -m unittest tests/net/test_testnet.py'

Everything the device is checked for is seen from the plug-in side, the
way the plug-in would see it.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE]
import qvk_sim_device  # noqa: E402  (found through the path set just above)
import testnet  # noqa: E402

TESTNET = os.path.join(HERE, "testnet.py")
DISCOVERY_REQUEST = b"Ciao Mac ist hier"
STREAM_INTERVAL_MS = 50
DEADLINE_S = 3.0
# Bringing a network and its devices up is the set-up of a test, not what it checks: a second on an
# idle machine, over ten at load 33, and beyond the library's own wait for its devices.
NETWORK_UP_S = 60.0


# ---------------------------------------------------------------- plug-in side helpers

def plugin_reads_serial(answer):
    """The plug-in takes ten characters starting three after the first ':'."""
    colon = answer.index(":")
    return answer[colon + 3:colon + 13]


def names_qvk(answer):
    return re.search(r"(?<![A-Za-z0-9])QVK(?![A-Za-z0-9])", answer) is not None


def plugin_reads_stream_port(info_answer):
    start = info_answer.index("port") + 7
    return info_answer[start:start + 5]


def http_get(net, ip, path, port=80, timeout=DEADLINE_S):
    """Whole raw answer, read until the device closes the connection."""
    with net.plugin_socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect((ip, port))
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {ip}\r\n\r\n".encode("ascii"))
        answer = b""
        while chunk := sock.recv(4096):
            answer += chunk
    return answer.decode("latin-1")


def split_http(answer):
    head, _, body = answer.partition("\r\n\r\n")
    status_line, *header_lines = head.split("\r\n")
    headers = dict(line.split(": ", 1) for line in header_lines)
    return int(status_line.split()[1]), headers, body


def udp_socket(net, port):
    sock = net.plugin_socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", port))
    return sock


def receive(sock, count, timeout=DEADLINE_S):
    """[(payload text, sender ip, arrival monotonic)] for `count` datagrams."""
    deadline = time.monotonic() + timeout
    received = []
    while len(received) < count:
        sock.settimeout(max(0.001, deadline - time.monotonic()))
        try:
            data, (ip, _) = sock.recvfrom(4096)
        except socket.timeout:
            raise AssertionError(f"only {len(received)} of {count} datagrams before the deadline")
        received.append((data.decode("latin-1"), ip, time.monotonic()))
    return received


def assert_silent(testcase, sock, window):
    sock.settimeout(window)
    with testcase.assertRaises(socket.timeout, msg="unexpected datagram"):
        sock.recvfrom(4096)


def drain(sock):
    sock.setblocking(False)
    try:
        while True:
            sock.recvfrom(4096)
    except BlockingIOError:
        pass


# ---------------------------------------------------------------- device behaviour

class SimDeviceTest(unittest.TestCase):
    """Two devices on one network, shared by the tests and reset after each."""

    @classmethod
    def setUpClass(cls):
        cls.net = testnet.TestNetwork(
            devices=2, device_args=["--stream-interval-ms", str(STREAM_INTERVAL_MS)])
        cls.net.start()
        cls.addClassCleanup(cls.net.close)
        cls.dev0, cls.dev1 = cls.net.devices

    def tearDown(self):
        for device in self.net.devices:
            self.assertEqual(device.command("reset"), "ok reset")

    def discover(self, sock):
        sock.sendto(DISCOVERY_REQUEST, (self.net.broadcast_ip, 4029))

    # -------- discovery

    def test_broadcast_discovery_is_answered_by_every_device_with_its_serial(self):
        with udp_socket(self.net, 4028) as sock:
            # Answered out of order, the look-alike would show up as a second
            # answer from one device before the other device answered.
            sock.sendto(DISCOVERY_REQUEST + b"!", (self.net.broadcast_ip, 4029))
            self.discover(sock)
            answers = receive(sock, 2)
        by_ip = {ip: text for text, ip, _ in answers}
        self.assertEqual(set(by_ip), {self.dev0.ip, self.dev1.ip})
        for device in self.net.devices:
            answer = by_ip[device.ip]
            self.assertEqual(answer, f'QVK: "{device.serial}"')
            self.assertEqual(plugin_reads_serial(answer), device.serial)
            self.assertTrue(names_qvk(answer))
            device.wait_for_log(lambda r: r["event"] == "discovery-ignored")

    def test_no_discovery_fault_drops_the_request(self):
        self.dev0.command("fault no-discovery on")
        with udp_socket(self.net, 4028) as sock:
            self.discover(sock)
            self.assertEqual(receive(sock, 1)[0][1], self.dev1.ip)
            self.dev0.wait_for_log(lambda r: r["event"] == "discovery-dropped")
            self.dev0.command("fault no-discovery off")
            self.discover(sock)
            senders = [ip for _, ip, _ in receive(sock, 2)]
        # An answer to the first request would have arrived before these two.
        self.assertCountEqual(senders, [self.dev0.ip, self.dev1.ip])

    def test_discovery_delay_fault_answers_late(self):
        self.dev0.command("fault discovery-delay 300")
        with udp_socket(self.net, 4028) as sock:
            sent = time.monotonic()
            self.discover(sock)
            arrived = {ip: when for _, ip, when in receive(sock, 2)}
        self.assertGreaterEqual(arrived[self.dev0.ip] - sent, 0.29)

    def test_wrong_name_fault_fails_the_whole_word_check(self):
        self.assertEqual(self.dev0.command("fault wrong-name on"), "ok wrong-name=QVKX")
        with udp_socket(self.net, 4028) as sock:
            self.discover(sock)
            answers = {ip: text for text, ip, _ in receive(sock, 2)}
        self.assertEqual(answers[self.dev0.ip], f'QVKX: "{self.dev0.serial}"')
        self.assertFalse(names_qvk(answers[self.dev0.ip]))
        self.assertTrue(names_qvk(answers[self.dev1.ip]))

    # -------- HTTP pages

    def test_dinfo_is_long_names_the_device_and_is_logged(self):
        for device in self.net.devices:
            answer = http_get(self.net, device.ip, "/dinfo")
            status, headers, body = split_http(answer)
            self.assertEqual(status, 200)
            self.assertGreaterEqual(len(answer), 200)
            self.assertIn("QVK", answer)
            self.assertIn(f'SNR: "{device.serial}"', answer)
            self.assertNotIn("404", answer)
            self.assertNotIn("500", answer)
            self.assertEqual(int(headers["Content-Length"]), len(body.encode("latin-1")))
            self.assertEqual(headers["Connection"], "close")
            self.assertIn("Content-Type", headers)
            request = device.http_requests("/dinfo")[-1]
            self.assertEqual((request["method"], request["client"]), ("GET", self.net.plugin_ip))

    def test_short_dinfo_fault_stays_under_200_characters(self):
        self.dev0.command("fault short-dinfo on")
        answer = http_get(self.net, self.dev0.ip, "/dinfo")
        self.assertEqual(split_http(answer)[0], 200)
        self.assertLess(len(answer), 200)
        self.assertIn(f'SNR: "{self.dev0.serial}"', answer)

    def test_knob_requests_apply_valid_pairs_and_log_malformed_ones(self):
        earlier_requests = len(self.dev0.http_requests("/knob?"))
        self.assertEqual(split_http(http_get(self.net, self.dev0.ip, "/knob?2/10/6/64.5"))[0], 200)
        self.assertEqual(self.dev0.command("get knobs"), "ok 0 0 10 0 0 0 64.5 0")
        http_get(self.net, self.dev0.ip, "/knob?9/5/4/200/x/1/5/1e2/0/2/1/300/3")
        self.assertEqual(self.dev0.command("get knobs"), "ok 0 0 10 0 200 0 64.5 0")
        reasons = {r["pair"]: r["reason"] for r in self.dev0.log_records()
                   if r["event"] == "knob-malformed"}  # no other test sends malformed pairs
        self.assertEqual(reasons, {"9/5": "unknown knob id", "x/1": "not numbers",
                                   "5/1e2": "not numbers",
                                   "0/2": "value out of range", "1/300": "value out of range",
                                   "3": "id without value"})
        paths = [r["path"] for r in self.dev0.http_requests("/knob?")[earlier_requests:]]
        self.assertEqual(paths, ["/knob?2/10/6/64.5", "/knob?9/5/4/200/x/1/5/1e2/0/2/1/300/3"])

    def test_error_faults_hit_only_the_pages_they_name(self):
        cases = [
            ("http-404 /dinfo", "/dinfo", 404), ("http-404 /dinfo", "/info", 200),
            ("http-404 all", "/info", 404), ("http-500 /knob", "/knob?1/3", 500),
            ("http-500 /knob", "/dinfo", 200), ("http-500 on", "/dinfo", 500),
            ("http-404 off", "/nothing-here", 404),
        ]
        for fault, path, status in cases:
            with self.subTest(fault=fault, path=path):
                self.assertTrue(self.dev0.command(f"fault {fault}").startswith("ok "))
                answer = http_get(self.net, self.dev0.ip, path)
                self.assertEqual(split_http(answer)[0], status)
                self.assertIn(str(status), answer.split("\r\n", 1)[0])
                self.dev0.command("reset")
        self.assertEqual(self.dev0.command("get knobs"), "ok 0 0 0 0 0 0 0 0",
                         "a failed knob request must not change knobs")

    def test_refuse_tcp_fault_closes_the_port_until_switched_off(self):
        self.dev0.command("fault refuse-tcp on")
        with self.assertRaises(ConnectionRefusedError):
            http_get(self.net, self.dev0.ip, "/dinfo")
        self.dev0.command("fault refuse-tcp off")
        self.assertEqual(split_http(http_get(self.net, self.dev0.ip, "/dinfo"))[0], 200)

    def test_drop_syn_fault_lets_connection_attempts_time_out_until_switched_off(self):
        self.dev0.command("fault drop-syn on")
        started = time.monotonic()
        with self.assertRaises(socket.timeout):
            http_get(self.net, self.dev0.ip, "/dinfo", timeout=0.5)
        self.assertGreaterEqual(time.monotonic() - started, 0.45, "dropped, not refused")
        self.dev0.command("fault drop-syn off")
        self.assertEqual(split_http(http_get(self.net, self.dev0.ip, "/dinfo"))[0], 200)

    def test_silent_tcp_fault_holds_the_connection_without_answering(self):
        self.dev0.command("fault silent-tcp on")
        with self.net.plugin_socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.settimeout(DEADLINE_S)
            sock.connect((self.dev0.ip, 80))
            sock.sendall(b"GET /dinfo HTTP/1.1\r\n\r\n")
            self.dev0.wait_for_log(lambda r: r["event"] == "http-silent")
            sock.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                sock.recv(1)
            self.dev0.command("fault silent-tcp off")
            sock.settimeout(DEADLINE_S)
            self.assertEqual(sock.recv(1), b"", "released connection closes unanswered")
        self.assertEqual(split_http(http_get(self.net, self.dev0.ip, "/dinfo"))[0], 200)

    def test_answer_delay_fault_carries_the_request_out_at_once_and_answers_late(self):
        self.dev0.command("fault answer-delay 400")
        with self.net.plugin_socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.settimeout(DEADLINE_S)
            sock.connect((self.dev0.ip, 80))
            started = time.monotonic()
            sock.sendall(b"GET /knob?3/127.5 HTTP/1.1\r\n\r\n")
            self.dev0.wait_for_log(lambda r: r["event"] == "http-answer-delayed")
            self.assertEqual(self.dev0.command("get knobs"), "ok 0 0 0 127.5 0 0 0 0")
            answer = b""
            while piece := sock.recv(4096):
                answer += piece
            elapsed = time.monotonic() - started
        self.assertEqual(split_http(answer.decode("latin-1"))[0], 200)
        self.assertGreaterEqual(elapsed, 0.4)

    def test_trickle_fault_sends_the_same_answer_in_delayed_pieces(self):
        whole = http_get(self.net, self.dev0.ip, "/dinfo")
        self.dev0.command("fault trickle 20,16")
        pieces = []
        with self.net.plugin_socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.settimeout(DEADLINE_S)
            sock.connect((self.dev0.ip, 80))
            started = time.monotonic()
            sock.sendall(b"GET /dinfo HTTP/1.1\r\n\r\n")
            while piece := sock.recv(4096):
                pieces.append(piece)
            elapsed = time.monotonic() - started
        self.assertEqual(b"".join(pieces).decode("latin-1"), whole)
        self.assertGreater(len(pieces), 1)
        gaps = -(-len(whole) // 16) - 1
        self.assertGreaterEqual(elapsed, 0.9 * gaps * 0.020)

    # -------- state stream

    def test_info_names_the_stream_port_and_the_stream_follows_in_exact_framing(self):
        device = self.dev1
        for command in ("set knob 3 127.5", "set knob 7 255", "set override 3 1", "set comp 2"):
            self.assertTrue(device.command(command).startswith("ok "))
        with udp_socket(self.net, device.stream_port) as sock:
            info = http_get(self.net, device.ip, "/info")
            self.assertIn(f'"port": {device.stream_port},', info)
            self.assertEqual(plugin_reads_stream_port(info), str(device.stream_port))
            frames = receive(sock, 5)
        expected = ('{"knobs": [[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[127.5,0,0,0,1],'
                    '[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[255,0,0,0,0]], "comp": 2}')
        for text, sender, _ in frames:
            self.assertEqual((text, sender), (expected, device.ip))
        # Pacing is judged by the device's send times: arrival times bunch up
        # whenever this test process gets scheduled late.
        sent_ms = [r["mono"] for r in device.log_records()
                   if r["event"] == "udp-send" and r["socket"] == "stream"][-5:]
        self.assertGreaterEqual((sent_ms[-1] - sent_ms[0]) / 4, 0.5 * STREAM_INTERVAL_MS)
        self.assertEqual(device.command("get stream"),
                         f"ok target={self.net.plugin_ip} port={device.stream_port} on=1")

    def test_stopped_stream_sends_nothing_until_resumed(self):
        device = self.dev0
        with udp_socket(self.net, device.stream_port) as sock:
            http_get(self.net, device.ip, "/info")
            receive(sock, 1)
            self.assertEqual(device.command("fault stop-stream on"), "ok stop-stream=on")
            drain(sock)
            assert_silent(self, sock, 5 * STREAM_INTERVAL_MS / 1000)
            device.command("stream on")
            receive(sock, 1)

    # -------- hello and moving

    def test_hello_reaches_the_listening_port_by_broadcast_and_directly(self):
        with udp_socket(self.net, 50002) as sock:
            self.assertEqual(self.dev1.command("hello broadcast 2"),
                             f"ok hello {self.net.broadcast_ip} sent=2")
            self.dev1.command(f"hello {self.net.plugin_ip}")
            hellos = receive(sock, 3)
        self.assertEqual({ip for _, ip, _ in hellos}, {self.dev1.ip})

    def test_move_readdresses_the_device(self):
        device, new_ip = self.dev0, "192.0.2.21"
        self.assertEqual(device.command(f"move {new_ip}"), f"ok moved {device.ip} -> {new_ip}")
        self.addCleanup(device.command, f"move {device.ip}")
        shown = testnet.run_ip("-n", device.netns, "-4", "-o", "addr", "show", "dev", device.ifname)
        self.assertEqual(re.findall(r"inet (\S+) brd (\S+)", shown),
                         [(f"{new_ip}/24", self.net.broadcast_ip)])
        self.assertIn(f'SNR: "{device.serial}"', http_get(self.net, new_ip, "/dinfo"))
        with udp_socket(self.net, 4028) as sock:
            self.discover(sock)
            self.assertIn(new_ip, {ip for _, ip, _ in receive(sock, 2)})


class HttpAnswerTest(unittest.TestCase):
    """Regular answers must not spell an error code by their length alone."""

    def test_padding_keeps_error_codes_out_of_content_length(self):
        for body_length in (404, 500, 1404, 4040, 5000, 5004):
            with self.subTest(body_length=body_length):
                answer = qvk_sim_device.build_http_response(200, "x" * body_length, min_length=256)
                self.assertNotIn(b"404", answer)
                self.assertNotIn(b"500", answer)
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertIn(f"Content-Length: {len(body)}\r\n".encode(), head + b"\r\n")
        self.assertEqual(len(qvk_sim_device.build_http_response(200, "{}", min_length=256)), 256)


# ---------------------------------------------------------------- helper and runner

def runner(*args, **kwargs):
    return subprocess.run([sys.executable, TESTNET, "run", *args], capture_output=True,
                          text=True, timeout=30, **kwargs)


class TestNetworkLifecycleTest(unittest.TestCase):

    def assert_gone(self, base, pids, run_dir):
        self.assertEqual([n for n in testnet.list_netns() if n.startswith(base + "-")], [])
        self.assertEqual([p for p in pids if testnet.pid_alive(p)], [])
        self.assertFalse(os.path.exists(run_dir))

    def test_failing_body_still_tears_everything_down(self):
        with self.assertRaises(RuntimeError):
            with testnet.TestNetwork(devices=2) as net:
                base, run_dir = net.base, net.run_dir
                pids = [d.pid for d in net.devices]
                self.assertEqual(len(net.namespaces()), 4)
                raise RuntimeError("test body failed")
        self.assert_gone(base, pids, run_dir)

    def test_faults_and_hellos_asked_for_at_start_are_active_from_the_start(self):
        args = ["--hello-interval-ms", "50", "--fault", "refuse-tcp", "--fault", "trickle=5,4"]
        with testnet.TestNetwork(devices=1, device_args=args) as net:
            device = net.devices[0]
            with udp_socket(net, 50002) as sock:
                self.assertEqual({ip for _, ip, _ in receive(sock, 2)}, {device.ip})
            with self.assertRaises(ConnectionRefusedError):
                http_get(net, device.ip, "/dinfo")
            faults = device.command("get faults").split()
            self.assertIn("refuse-tcp=on", faults)
            self.assertIn("trickle=5,4", faults)
            process = device.process
            self.assertEqual(device.command("quit"), "ok bye")
            self.assertEqual(process.wait(DEADLINE_S), 0)
            self.assertFalse(os.path.exists(device.control), "control socket removed on exit")

    def test_leftovers_of_a_killed_test_process_are_removed_by_the_next_network(self):
        dead = subprocess.Popen(["true"])
        dead.wait()
        stale = f"qvkt{dead.pid}-0"
        testnet.run_ip("netns", "add", f"{stale}-p")
        stale_dir = tempfile.mkdtemp(prefix=f"{stale}-")
        with testnet.TestNetwork(devices=0):
            pass
        self.assert_gone(stale, [], stale_dir)

    def test_runner_sets_the_device_variables_and_passes_the_exit_code_on(self):
        check = (
            "import os, socket, sys\n"
            "e = os.environ\n"
            "n = int(e['QVK_TESTNET_DEVICES'])\n"
            "assert e['QVK_PLUGIN_IP'] == '192.0.2.1'\n"
            "for i in range(n):\n"
            "    assert e[f'QVK_DEV{i}_IP'] == f'192.0.2.{11 + i}'\n"
            "    assert os.path.exists(e[f'QVK_DEV{i}_CONTROL'])\n"
            "    s = socket.create_connection((e[f'QVK_DEV{i}_IP'], 80), timeout=3)\n"
            "    s.sendall(b'GET /dinfo HTTP/1.1\\r\\n\\r\\n')\n"
            "    assert e[f'QVK_DEV{i}_SERIAL'] in s.recv(4096).decode()\n"
            "sys.exit(40 + n)\n"
        )
        for devices in (0, 2):
            with self.subTest(devices=devices):
                result = runner("--devices", str(devices), "--", sys.executable, "-c", check)
                self.assertEqual(result.returncode, 40 + devices, result.stderr)

    def start_then_signal(self, argv, env_file, signum):
        """Runs argv until it wrote env_file (KEY=VALUE lines), sends signum;
        returns the variables and the exit code."""
        process = subprocess.Popen(argv, stderr=subprocess.PIPE)
        try:
            testnet.wait_for(lambda: os.path.exists(env_file), NETWORK_UP_S, what="test network up")
            with open(env_file, encoding="utf-8") as env:
                seen = dict(line.rstrip("\n").split("=", 1) for line in env if "=" in line)
            process.send_signal(signum)
            return seen, process.wait(10)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()

    def test_signalled_runner_or_test_process_tears_down_and_ends_its_processes(self):
        runner_command = ("env > {0}.tmp; echo QVK_SHELL_PID=$$ >> {0}.tmp; "
                          "mv {0}.tmp {0}; exec sleep 60")
        library_user = (
            "import sys, os, time\n"
            f"sys.path.insert(0, {HERE!r})\n"
            "import testnet\n"
            "net = testnet.TestNetwork(devices=1)\n"
            "net.start()\n"
            "with open(sys.argv[1] + '.tmp', 'w') as env:\n"
            "    env.writelines(f'{k}={v}\\n' for k, v in net.environment().items())\n"
            "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
            "time.sleep(60)\n"
        )
        cases = [("runner", signal.SIGTERM), ("runner", signal.SIGINT), ("library", signal.SIGTERM)]
        for kind, signum in cases:
            with self.subTest(kind=kind, signal=signum.name), \
                    tempfile.TemporaryDirectory() as scratch:
                env_file = os.path.join(scratch, "env")
                if kind == "runner":
                    argv = [sys.executable, TESTNET, "run", "--devices", "1", "--",
                            "sh", "-c", runner_command.format(env_file)]
                else:
                    argv = [sys.executable, "-c", library_user, env_file]
                seen, returncode = self.start_then_signal(argv, env_file, signum)
                if kind == "runner":
                    self.assertEqual(returncode, 128 + signum)
                pids = [int(seen[key]) for key in ("QVK_DEV0_PID", "QVK_SHELL_PID") if key in seen]
                base = seen["QVK_PLUGIN_NETNS"][:-len("-p")]
                self.assert_gone(base, pids, seen["QVK_TESTNET_DIR"])

    def test_a_longer_prefix_gives_a_smaller_network_with_its_own_broadcast_address(self):
        with testnet.TestNetwork(devices=1, prefix_length=25) as net:
            device = net.devices[0]
            self.assertEqual(net.broadcast_ip, "192.0.2.127")
            self.assertEqual(net.environment()["QVK_TESTNET_PREFIX_LENGTH"], "25")
            with udp_socket(net, 4028) as sock:
                # The broadcast address of a /24 lies outside this network: nothing leads there.
                with self.assertRaises(OSError):
                    sock.sendto(DISCOVERY_REQUEST, ("192.0.2.255", 4029))
                sock.sendto(DISCOVERY_REQUEST, (net.broadcast_ip, 4029))
                self.assertEqual([ip for _, ip, _ in receive(sock, 1)], [device.ip])
            new_ip = "192.0.2.100"
            self.assertTrue(device.command(f"move {new_ip}").startswith("ok"))
            shown = testnet.run_ip("-n", device.netns, "-4", "-o", "addr", "show", "dev", device.ifname)
            self.assertEqual(re.findall(r"inet (\S+) brd (\S+)", shown),
                             [(f"{new_ip}/25", net.broadcast_ip)])
        # Larger networks would leave 192.0.2.0/24; too small ones hold no device.
        for prefix_length, devices in ((23, 0), (16, 0), (27, 21)):
            with self.subTest(prefix_length=prefix_length, devices=devices):
                result = runner("--prefix-length", str(prefix_length), "--devices", str(devices),
                                "--", "true")
                self.assertEqual(result.returncode, 125, result.stderr)

    def test_refuses_to_build_next_to_a_real_interface(self):
        # A nested namespace with a veth pair stands in for the machine's own.
        result = subprocess.run(
            ["unshare", "-n", "sh", "-c", "ip link add v0 type veth peer name v1 && "
             f"exec {sys.executable} {TESTNET} run --devices 0 -- true"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 125)
        self.assertIn("refusing", result.stderr)

    @unittest.skipUnless(shutil.which("g++"), "needs g++")
    def test_cpp_client_controls_a_device_and_reads_its_log(self):
        with tempfile.TemporaryDirectory() as scratch:
            binary = os.path.join(scratch, "sim_device_control_selftest")
            subprocess.run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror",
                            os.path.join(HERE, "SimDeviceControl.cpp"),
                            os.path.join(HERE, "SimDeviceControlSelfTest.cpp"), "-o", binary],
                           check=True, timeout=120)
            result = runner("--devices", "1", "--", binary)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
