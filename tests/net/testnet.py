#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Private test network with simulated QVK devices.

Topology (all names carry the pid and a per-process counter, so tests can
run side by side in the same outer namespace):

    <base>-p  (plug-in side)   eth0 192.0.2.1/24 ----+
    <base>-d0 (device 0)       eth0 192.0.2.11/24 ---+-- br0 in <base>-sw
    <base>-d1 (device 1)       eth0 192.0.2.12/24 ---+
    ...

A longer prefix length (--prefix-length 25, say) gives the same addresses on
a smaller network, with its own broadcast address (192.0.2.127).

Every veth end is created directly inside its namespace, so no interface
ever appears in the outer namespace and short fixed names (eth0, br0, p0,
d0...) cannot clash.

Only run this where the current network namespace has nothing but loopback,
e.g. under `unshare -n -m` with a private tmpfs on /run/netns; TestNetwork
refuses to start anywhere else.

Library:
    with TestNetwork(devices=2) as net:
        sock = net.plugin_socket(socket.AF_INET, socket.SOCK_DGRAM)
        net.devices[0].command("fault http-404 /dinfo")

Runner:
    python3 tests/net/testnet.py run --devices 2 [--device-args "..."] -- CMD...
runs CMD in the plug-in-side namespace with QVK_* variables describing the
devices (see TestNetwork.environment), and exits with CMD's exit code.
"""

import argparse
import atexit
import ctypes
import glob
import itertools
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The simulated device lives beside the network it serves.
DEVICE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qvk_sim_device.py")

SUBNET_PREFIX = "192.0.2."
PLUGIN_IP = SUBNET_PREFIX + "1"
FIRST_DEVICE_HOST = 11
MAX_DEVICES = 200
# Every test network lies within 192.0.2.0/24, whatever its prefix length: a longer prefix gives a
# smaller network (and another broadcast address) at the bottom of it.
DEFAULT_PREFIX_LENGTH = 24
LONGEST_PREFIX_LENGTH = 27
ENDPOINT_IFNAME = "eth0"
BRIDGE_IFNAME = "br0"
DEFAULT_HTTP_PORT = 80
DEFAULT_STREAM_PORT_BASE = 50001
# Steps of ten keep the stream ports clear of the hello port 50002.
STREAM_PORT_STEP = 10
READY_TIMEOUT_S = 10.0
STOP_TIMEOUT_S = 3.0
COMMAND_TIMEOUT_S = 3.0

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1

_libc = ctypes.CDLL(None, use_errno=True)
_instance_counter = itertools.count()
_live_networks = []


class TestNetworkError(RuntimeError):
    pass


# ---------------------------------------------------------------- small helpers

def run_ip(*args):
    result = subprocess.run(["ip", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise TestNetworkError(f"ip {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def list_netns():
    return [line.split()[0] for line in run_ip("netns", "list").splitlines() if line.strip()]


def netns_pids(name):
    try:
        return [int(pid) for pid in run_ip("netns", "pids", name).split()]
    except TestNetworkError:
        return []


def current_interfaces():
    with open("/proc/self/net/dev", encoding="ascii") as dev:
        return [line.split(":")[0].strip() for line in dev.readlines()[2:]]


def assert_isolated():
    """Creating namespaces from a namespace that reaches a real network would
    put test traffic and leftovers on the machine itself."""
    others = [name for name in current_interfaces() if name != "lo"]
    if others:
        raise TestNetworkError(
            "refusing to build a test network: this network namespace has "
            f"interfaces {others}; run under: unshare -n -m sh -c 'mount -t tmpfs "
            "tmpfs /run/netns 2>/dev/null || (mkdir -p /run/netns && mount -t tmpfs "
            "tmpfs /run/netns); ...'")


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


DEFAULT_BASE = re.compile(r"qvkt(\d+)-\d+-")


def remove_stale_networks():
    """A test process killed by SIGKILL cannot tear down: its devices end
    with it (exit_with_parent), but its namespaces and run folder stay.
    The next network built here removes whatever a dead pid left."""
    for name in list_netns():
        owner = DEFAULT_BASE.match(name)
        if owner and not pid_alive(int(owner.group(1))):
            for pid in netns_pids(name):
                kill_pid(pid)
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), "qvkt*-*-*")):
        owner = DEFAULT_BASE.match(os.path.basename(folder))
        if owner and not pid_alive(int(owner.group(1))):
            shutil.rmtree(folder, ignore_errors=True)


def exit_with_parent():
    """preexec_fn: the child gets SIGTERM if the process that started it dies,
    even by SIGKILL, so no simulated device outlives its test."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"setns: {os.strerror(error)}")


def socket_in_netns(netns, family=socket.AF_INET, kind=socket.SOCK_DGRAM):
    """A socket that lives in `netns`; the calling thread returns to its own
    namespace before this returns, and the socket stays where it was made."""
    with open("/proc/thread-self/ns/net", "rb") as home, \
            open(f"/run/netns/{netns}", "rb") as target:
        setns(target.fileno())
        try:
            return socket.socket(family, kind)
        finally:
            setns(home.fileno())


def terminate(process, timeout=STOP_TIMEOUT_S):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def wait_for(predicate, timeout, poll=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(poll)


# ---------------------------------------------------------------- devices

def control_command(path, line, timeout=COMMAND_TIMEOUT_S):
    """One command line to a simulated device, its one reply line back."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(path)
        sock.sendall(line.encode("utf-8") + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply.decode("utf-8").strip()


class SimDevice:
    """One simulated device of a TestNetwork: its addresses, files and process."""

    def __init__(self, index, netns, serial, http_port, stream_port, run_dir):
        self.index = index
        self.netns = netns
        self.ifname = ENDPOINT_IFNAME
        self.ip = f"{SUBNET_PREFIX}{FIRST_DEVICE_HOST + index}"
        self.serial = serial
        self.http_port = http_port
        self.stream_port = stream_port
        self.control = os.path.join(run_dir, f"dev{index}.ctl")
        self.log = os.path.join(run_dir, f"dev{index}.log")
        self.output = os.path.join(run_dir, f"dev{index}.out")
        self.process = None

    def start(self, extra_args):
        argv = ["ip", "netns", "exec", self.netns, sys.executable, DEVICE_SCRIPT,
                "--serial", self.serial, "--http-port", str(self.http_port),
                "--stream-port", str(self.stream_port), "--ifname", self.ifname,
                "--control", self.control, "--log", self.log, *extra_args]
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=exit_with_parent)

    def wait_ready(self, deadline):
        while True:
            if self.process.poll() is not None:
                raise TestNetworkError(
                    f"device {self.index} exited with {self.process.returncode}:\n"
                    + self.startup_output())
            try:
                if self.command("ping", timeout=0.5).startswith("ok "):
                    return
            except OSError:
                pass
            if time.monotonic() >= deadline:
                raise TestNetworkError(f"device {self.index} not ready:\n" + self.startup_output())
            time.sleep(0.02)

    def startup_output(self):
        try:
            with open(self.output, encoding="utf-8", errors="replace") as output:
                return output.read()
        except OSError:
            return ""

    def stop(self):
        if self.process is not None:
            terminate(self.process)
            self.process = None

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def command(self, line, timeout=COMMAND_TIMEOUT_S):
        return control_command(self.control, line, timeout)

    def log_records(self):
        try:
            with open(self.log, encoding="utf-8") as log:
                lines = log.readlines()
        except FileNotFoundError:
            return []
        # A line still being written has no newline yet; it is read next time.
        return [json.loads(line) for line in lines if line.endswith("\n")]

    def http_requests(self, path_prefix=""):
        return [r for r in self.log_records()
                if r["event"] == "http-request" and r["path"].startswith(path_prefix)]

    def wait_for_log(self, predicate, timeout=3.0, what="log record"):
        """First log record matching predicate, waiting for it up to timeout."""
        def find():
            return next((r for r in self.log_records() if predicate(r)), None)
        return wait_for(find, timeout, what=what)

    def environment(self):
        prefix = f"QVK_DEV{self.index}_"
        return {
            prefix + "IP": self.ip,
            prefix + "SERIAL": self.serial,
            prefix + "HTTP_PORT": str(self.http_port),
            prefix + "STREAM_PORT": str(self.stream_port),
            prefix + "CONTROL": self.control,
            prefix + "LOG": self.log,
            prefix + "NETNS": self.netns,
            prefix + "IFNAME": self.ifname,
            prefix + "PID": str(self.pid),
        }


def default_serial(index):
    return f"SIMQ{index + 1:06d}"


# ---------------------------------------------------------------- network

class TestNetwork:
    """Namespaces, bridge, veths and simulated devices; all of it goes away
    on close(), which is safe to call again after an interruption."""

    __test__ = False  # not a unittest case despite the name

    def __init__(self, devices=1, prefix=None, device_args=(), http_port=DEFAULT_HTTP_PORT,
                 stream_port_base=DEFAULT_STREAM_PORT_BASE, serials=None, keep_dir=False,
                 prefix_length=DEFAULT_PREFIX_LENGTH):
        if not DEFAULT_PREFIX_LENGTH <= prefix_length <= LONGEST_PREFIX_LENGTH:
            raise ValueError(f"prefix_length must be {DEFAULT_PREFIX_LENGTH}..{LONGEST_PREFIX_LENGTH}")
        hosts = 2 ** (32 - prefix_length) - 2
        if not 0 <= devices <= min(MAX_DEVICES, hosts - FIRST_DEVICE_HOST + 1):
            raise ValueError(f"devices must be 0..{min(MAX_DEVICES, hosts - FIRST_DEVICE_HOST + 1)} "
                             f"on a /{prefix_length}")
        self.base = prefix or f"qvkt{os.getpid()}-{next(_instance_counter)}"
        self.plugin_netns = f"{self.base}-p"
        self.switch_netns = f"{self.base}-sw"
        self.plugin_ip = PLUGIN_IP
        self.plugin_ifname = ENDPOINT_IFNAME
        self.prefix_length = prefix_length
        self.broadcast_ip = SUBNET_PREFIX + str(hosts + 1)
        self._device_count = devices
        self._device_args = list(device_args)
        self._http_port = http_port
        self._stream_port_base = stream_port_base
        self._serials = list(serials) if serials else [default_serial(i) for i in range(devices)]
        self._keep_dir = keep_dir
        self.run_dir = None
        self.devices = []
        self._namespaces = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -------- building

    def start(self):
        assert_isolated()
        remove_stale_networks()
        unwind_on_sigterm()
        _live_networks.append(self)
        try:
            # A kept folder must not look like a leftover to remove_stale_networks.
            kept = "kept-" if self._keep_dir else ""
            self.run_dir = tempfile.mkdtemp(prefix=f"{kept}{self.base}-")
            self._add_netns(self.switch_netns)
            run_ip("-n", self.switch_netns, "link", "add", BRIDGE_IFNAME, "type", "bridge")
            run_ip("-n", self.switch_netns, "link", "set", BRIDGE_IFNAME, "up")
            self._add_endpoint(self.plugin_netns, "p0", self.plugin_ip)
            for index in range(self._device_count):
                stream_port = self._stream_port_base + STREAM_PORT_STEP * index
                device = SimDevice(index, f"{self.base}-d{index}", self._serials[index],
                                   self._http_port, stream_port, self.run_dir)
                self._add_endpoint(device.netns, f"d{index}", device.ip)
                self.devices.append(device)
            for device in self.devices:
                device.start(self._device_args)
            deadline = time.monotonic() + READY_TIMEOUT_S
            for device in self.devices:
                device.wait_ready(deadline)
        except BaseException:
            self.close()
            raise

    def _add_netns(self, name):
        run_ip("netns", "add", name)
        self._namespaces.append(name)
        run_ip("-n", name, "link", "set", "lo", "up")

    def _add_endpoint(self, netns, switch_port, address):
        """Namespace `netns` with eth0 at `address`, cabled to the bridge."""
        self._add_netns(netns)
        run_ip("-n", self.switch_netns, "link", "add", switch_port, "type", "veth",
               "peer", "name", ENDPOINT_IFNAME, "netns", netns)
        run_ip("-n", self.switch_netns, "link", "set", switch_port, "master", BRIDGE_IFNAME)
        run_ip("-n", self.switch_netns, "link", "set", switch_port, "up")
        run_ip("-n", netns, "addr", "add", f"{address}/{self.prefix_length}", "brd", "+",
               "dev", ENDPOINT_IFNAME)
        run_ip("-n", netns, "link", "set", ENDPOINT_IFNAME, "up")

    # -------- tearing down

    def close(self):
        while self.devices:
            self.devices.pop().stop()
        while self._namespaces:
            name = self._namespaces[-1]
            # Whatever a test started in our namespaces is ours to end.
            for pid in netns_pids(name):
                kill_pid(pid)
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
            self._namespaces.pop()
        if self.run_dir and not self._keep_dir:
            shutil.rmtree(self.run_dir, ignore_errors=True)
        if self in _live_networks:
            _live_networks.remove(self)

    # -------- using it

    def plugin_socket(self, family=socket.AF_INET, kind=socket.SOCK_DGRAM):
        return socket_in_netns(self.plugin_netns, family, kind)

    def plugin_command(self, command):
        """argv that runs `command` in the plug-in-side namespace."""
        return ["ip", "netns", "exec", self.plugin_netns, *command]

    def namespaces(self):
        return list(self._namespaces)

    def environment(self):
        """The QVK_* variables a test process in the plug-in namespace gets."""
        env = {
            "QVK_TESTNET_DEVICES": str(len(self.devices)),
            "QVK_TESTNET_DIR": self.run_dir,
            "QVK_TESTNET_BROADCAST": self.broadcast_ip,
            "QVK_TESTNET_PREFIX_LENGTH": str(self.prefix_length),
            "QVK_PLUGIN_IP": self.plugin_ip,
            "QVK_PLUGIN_NETNS": self.plugin_netns,
            "QVK_PLUGIN_IFNAME": self.plugin_ifname,
        }
        for device in self.devices:
            env.update(device.environment())
        return env


def _raise_keyboard_interrupt(_signum, _frame):
    raise KeyboardInterrupt


def unwind_on_sigterm():
    """By default SIGTERM ends Python without running `with` exits or atexit;
    as KeyboardInterrupt it unwinds, so a killed test run still tears down.
    A handler the program set itself is left alone."""
    if (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGTERM) == signal.SIG_DFL):
        signal.signal(signal.SIGTERM, _raise_keyboard_interrupt)


def _close_live_networks():
    for network in list(_live_networks):
        network.close()


atexit.register(_close_live_networks)


# ---------------------------------------------------------------- runner

class CommandRunner:
    """Runs one command in the plug-in namespace and passes SIGTERM, SIGINT
    and SIGHUP on to it; a signal before the command started aborts setup.
    Once the command runs, signals never interrupt the tear-down."""

    SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

    def __init__(self):
        self.process = None
        self.received = None

    def install(self):
        for signum in self.SIGNALS:
            signal.signal(signum, self._on_signal)

    def _on_signal(self, signum, _frame):
        self.received = signum
        if self.process is None:
            raise KeyboardInterrupt
        try:
            os.killpg(self.process.pid, signum)
        except ProcessLookupError:
            pass

    def run(self, argv, env):
        # Own process group, so the whole command tree gets forwarded signals.
        self.process = subprocess.Popen(argv, env=env, start_new_session=True,
                                        preexec_fn=exit_with_parent)
        return self.process.wait()


def exit_status(returncode):
    return 128 - returncode if returncode < 0 else returncode


def run_command(args):
    if not args.command:
        raise SystemExit("testnet.py run: give the command after --")
    runner = CommandRunner()
    runner.install()
    try:
        with TestNetwork(devices=args.devices, device_args=shlex.split(args.device_args),
                         http_port=args.http_port, stream_port_base=args.stream_port_base,
                         keep_dir=args.keep_dir, prefix_length=args.prefix_length) as network:
            env = dict(os.environ, **network.environment())
            returncode = runner.run(network.plugin_command(args.command), env)
            if args.keep_dir:
                print(f"testnet.py: run folder kept: {network.run_dir}", file=sys.stderr)
    except KeyboardInterrupt:
        return 128 + (runner.received or signal.SIGINT)
    return exit_status(returncode)


def device_count(text):
    count = int(text)
    if not 0 <= count <= MAX_DEVICES:
        raise argparse.ArgumentTypeError(f"must be 0..{MAX_DEVICES}")
    return count


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    run = sub.add_parser("run", help="build the network, run a command on the plug-in side")
    run.add_argument("--devices", type=device_count, default=1)
    run.add_argument("--device-args", default="",
                     help="extra arguments for every simulated device, one shell-quoted string")
    run.add_argument("--http-port", type=int, default=DEFAULT_HTTP_PORT)
    run.add_argument("--stream-port-base", type=int, default=DEFAULT_STREAM_PORT_BASE,
                     help=f"device i streams to this port + {STREAM_PORT_STEP} * i")
    run.add_argument("--prefix-length", type=int, default=DEFAULT_PREFIX_LENGTH,
                     help=f"of every address ({DEFAULT_PREFIX_LENGTH}..{LONGEST_PREFIX_LENGTH}); "
                          "the network stays within 192.0.2.0/24")
    run.add_argument("--keep-dir", action="store_true",
                     help="keep logs and sockets in the run folder after the command")
    run.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    try:
        return run_command(args)
    except (TestNetworkError, ValueError) as error:
        print(f"testnet.py: {error}", file=sys.stderr)
        return 125


if __name__ == "__main__":
    sys.exit(main())
