#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Idle CPU cost and resident memory of the standalone program, and what the CPU time goes to.

    standalone_idle_cost.py PATH/TO/quovanterklinsar-standalone [--seconds 60] [--profile-seconds 20]

Runs inside a test network (tests/net/testnet.py run, inside tools/test-sandbox.sh for the display).
With a simulated device it waits until the program has paired, that is until the device streams to
it; with none the program keeps searching. The program always shows its window, so everything is
measured with the front panel open. It reads the program's resident memory (VmRSS, and its peak
VmHWM, of /proc/PID/status), then its CPU time (utime + stime of
/proc/PID/stat) over the window, each thread's too, and, where perf is installed, samples the
program's stacks afterwards and sorts the samples into the link's work and the window's and JUCE's.
Perf slows what it samples, so only the shares of its samples are used, against the clean window.
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The smoke test's stand-in for a window manager closes the program the way a user does.
sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "hosts"))
from standalone_smoke_test import (WINDOW_TITLE, SmokeTestFailure, WindowManagerStandIn,  # noqa: E402
                                   private_environment, visible_windows_of, wait_until, window_name)

WINDOW_DEADLINE_S = 20.0
PAIRING_DEADLINE_S = 15.0
SETTLE_S = 5.0
EXIT_DEADLINE_S = 10.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PANEL_GOAL_PERCENT = 1.5  # of one core, paired, front panel open, nobody touching it
RESIDENT_GOAL_MIB = 160.0


class Failure(SmokeTestFailure):
    pass


# ---------------------------------------------------------------- the program's CPU time

def process_cpu_seconds(pid):
    """utime + stime of /proc/PID/stat: fields 14 and 15, counted after the command name."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def thread_cpu(pid):
    """{tid: (name, CPU seconds, times put on a CPU)} from each thread's schedstat, which counts
    nanoseconds; for a thread that sleeps between events, the last figure counts its wake-ups."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm, \
                    open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                on_cpu_ns, _, runs = (int(field) for field in schedstat.read().split())
                threads[int(tid)] = (comm.read().strip(), on_cpu_ns / 1e9, runs)
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return threads


def thread_label(pid, tid, name, program_name):
    if tid == pid:
        return "message thread"
    # Linux keeps at most 15 characters of a thread's name; a longer one (the state receiver's) is
    # refused and the thread goes by the program's name.
    return "unnamed" if name == program_name else name


def measure_cpu(pid, seconds):
    """The whole program's share of one core over the window in %, the window's length, and per
    thread label [share in %, wake-ups a second]."""
    with open(f"/proc/{pid}/comm") as comm:
        program_name = comm.read().strip()
    threads_before = thread_cpu(pid)
    cpu_before = process_cpu_seconds(pid)
    started = time.monotonic()
    time.sleep(seconds)
    cpu_after = process_cpu_seconds(pid)
    threads_after = thread_cpu(pid)
    wall = time.monotonic() - started

    by_thread = collections.defaultdict(lambda: [0.0, 0.0])
    for tid, (name, used, runs) in threads_after.items():
        _, used_before, runs_before = threads_before.get(tid, (name, 0.0, 0))
        share = by_thread[thread_label(pid, tid, name, program_name)]
        share[0] += 100.0 * (used - used_before) / wall
        share[1] += (runs - runs_before) / wall
    return 100.0 * (cpu_after - cpu_before) / wall, wall, by_thread


def resident_mib(pid):
    """(VmRSS, VmHWM) of /proc/PID/status in MiB: resident memory now and at its peak so far."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values["VmRSS"], values["VmHWM"]


# ---------------------------------------------------------------- the simulated device

class DeviceLog:
    """The records a simulated device appended to its JSON-lines log since the last read."""

    def __init__(self, path):
        self.path = path
        self.offset = os.path.getsize(path) if os.path.exists(path) else 0

    def new_records(self):
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        # A line still being written has no newline yet; it is read next time.
        complete = data[:data.rfind(b"\n") + 1]
        self.offset += len(complete)
        return [json.loads(line) for line in complete.decode("utf-8").splitlines()]


def is_stream_datagram(record):
    return record["event"] == "udp-send" and record.get("socket") == "stream"


def is_port_query(record):
    return record["event"] == "http-request" and record["path"] == "/info"


def is_discovery(record):
    return record["event"] == "udp-recv" and record.get("socket") == "discovery"


def describe_device_traffic(records):
    """What the device logged during the window: its stream, and the program's periodic sweeps
    while linked, each followed by a query of the stream port."""
    datagrams = [r["mono"] for r in records if is_stream_datagram(r)]
    interval = (datagrams[-1] - datagrams[0]) / (len(datagrams) - 1) if len(datagrams) > 1 else float("nan")
    print(f"  meanwhile the device sent {len(datagrams)} state datagrams (one every {interval:.0f} ms), heard "
          f"{sum(map(is_discovery, records))} discovery sweeps and {sum(map(is_port_query, records))} port queries")


# ---------------------------------------------------------------- stack samples

RECEIVER, POOL, LINK_ON_MESSAGE_THREAD, TIMER_THREAD, TIMER_MESSAGES, WINDOW, MESSAGE_LOOP, OTHER = CATEGORIES = (
    "link: state receiver thread",
    "link: pools and knob sender (searches, requests)",
    "link: its work on the message thread",
    "JUCE timer thread (wakes for every Timer)",
    "message thread: timer messages (every Timer's)",
    "message thread: window (vblank, painting, X11)",
    "message thread: waking, polling, other messages",
    "other threads",
)
LINK_CODE = re.compile(r"VOK::|KnobBatchProcessor")
WINDOW_CODE = re.compile(r"LinuxComponentPeer|XWindowSystem|VBlank|Graphics|Component::paint|RenderingHelpers|libX11|libxcb")


def category(thread, on_message_thread, frames):
    """What one stack sample was doing; `frames` holds its symbols and libraries, one per line."""
    if "StreamPort::run" in frames:  # the thread that reads the device's stream for the receiver
        return RECEIVER
    if thread in ("Pool", "Knob sender"):  # every pool of the program is the link's
        return POOL
    if thread == "JUCE Timer":
        return TIMER_THREAD
    if not on_message_thread:
        return OTHER
    if LINK_CODE.search(frames):
        return LINK_ON_MESSAGE_THREAD
    if WINDOW_CODE.search(frames):
        return WINDOW
    if "juce::Timer::TimerThread::callTimers" in frames:
        return TIMER_MESSAGES
    return MESSAGE_LOOP


def sample_stacks(pid, seconds, folder):
    """perf samples of the program's stacks (cpu-clock, DWARF unwinding), as (thread name, tid,
    frames text) tuples; None, having said why, without a working perf."""
    if shutil.which("perf") is None:
        print("  where it goes: not sampled (perf is not installed: apt-get install linux-perf)")
        return None
    data = os.path.join(folder, "perf.data")
    recorded = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "999", "--call-graph", "dwarf,16384",
                               "-p", str(pid), "-o", data, "--", "sleep", str(seconds)],
                              capture_output=True, text=True)
    if recorded.returncode != 0:
        print(f"  where it goes: not sampled (perf record failed: {recorded.stderr.strip()})")
        return None
    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,tid,ip,sym,dso", "--no-inline"],
                            capture_output=True, text=True)
    samples = []
    for block in script.stdout.split("\n\n"):
        lines = block.strip().splitlines()
        if not lines:
            continue
        head = lines[0].rsplit(None, 1)
        if len(head) != 2 or not head[1].isdigit():
            continue
        samples.append((head[0].strip(), int(head[1]), "\n".join(lines[1:])))
    return samples


def print_profile(samples, pid, program_percent):
    counts = collections.Counter(category(thread, tid == pid, frames) for thread, tid, frames in samples)
    total = sum(counts.values())
    print(f"  where it goes ({total} perf samples; shares applied to the clean {program_percent:.2f} %):")
    for name in CATEGORIES:
        share = counts[name] / total if total else 0.0
        print(f"    {name:<50} {100 * share:5.1f} % of samples  ~{share * program_percent:.3f} % of a core")


# ---------------------------------------------------------------- the run

def print_result(name, value, unit, goal, what, baseline="-"):
    """A figure for the benchmark command's table (the line bench/BenchSupport.h describes)."""
    print(f"RESULT name={name} value={value:.6g} unit={unit} goal={goal} baseline={baseline} what={what}")


def find_main_window(process):
    named = [w for w in visible_windows_of(process) if window_name(w) == WINDOW_TITLE]
    return named[0] if named else None


def wait_until_paired(device_log, process):
    """Paired: the device was asked for its stream port and streams to the program."""
    records = []

    def paired():
        records.extend(device_log.new_records())
        return any(map(is_port_query, records)) and any(map(is_stream_datagram, records))

    wait_until(PAIRING_DEADLINE_S, "stream from the device", process, paired)


def idle_cost(program, home, window_manager, seconds, profile_seconds):
    device_log_path = os.environ.get("QVK_DEV0_LOG")
    device_log = DeviceLog(device_log_path) if device_log_path else None
    log_path = os.path.join(home, "standalone.log")
    with open(log_path, "wb") as output:
        process = subprocess.Popen([program], env=private_environment(home), stdout=output, stderr=subprocess.STDOUT)
    try:
        window = wait_until(WINDOW_DEADLINE_S, f'a window named "{WINDOW_TITLE}"', process,
                            lambda: find_main_window(process))
        if device_log:
            wait_until_paired(device_log, process)
            print("idle cost of the standalone program, paired with a streaming device")
        else:
            print("idle cost of the standalone program, no device: searching")
        time.sleep(SETTLE_S)
        if device_log:
            device_log.new_records()
        rss, peak = resident_mib(process.pid)
        print(f"  resident memory with the front panel open: {rss:.1f} MiB (peak so far {peak:.1f} MiB)")

        percent, wall, by_thread = measure_cpu(process.pid, seconds)
        print(f"  whole program: {percent:.3f} % of one core over {wall:.0f} s (utime + stime)")
        state = "paired" if device_log else "searching"
        print_result(f"rss.standalone.{state}", rss, "MiB", f"<{RESIDENT_GOAL_MIB:g}",
                     f"resident memory, standalone, panel open, {state}")
        # Beside the framework's bare window at rest (qvk_editor_bench windows), the floor of any shown window.
        print_result(f"idle.standalone.{state}", percent, "%core", f"<{PANEL_GOAL_PERCENT:g}" if device_log else "-",
                     f"idle CPU, standalone, panel open, {state}", baseline="@idle.windows.shown")
        print("  by thread (wake-ups a second):  " + "  ".join(
            f"{label} {share:.3f} % ({runs:.0f}/s)" for label, (share, runs) in sorted(by_thread.items())))
        if device_log:
            describe_device_traffic(device_log.new_records())

        samples = sample_stacks(process.pid, profile_seconds, home)
        if samples is not None:
            print_profile(samples, process.pid, percent)

        window_manager.request_close(window)
        try:
            exit_code = process.wait(EXIT_DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running {EXIT_DEADLINE_S} s after the close request") from None
        if exit_code != 0:
            raise Failure(f"exit code {exit_code} after the close request")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--profile-seconds", type=float, default=20.0)
    args = parser.parse_args(argv)
    # The program sends on the network as soon as it starts: only in a test network, with a display.
    if not os.environ.get("QVK_TESTNET_DIR") or not os.environ.get("DISPLAY"):
        print("run this inside tools/test-sandbox.sh and tests/net/testnet.py run", file=sys.stderr)
        return 2
    try:
        window_manager = WindowManagerStandIn()
        try:
            with tempfile.TemporaryDirectory(prefix="qvk-standalone-idle.") as home:
                idle_cost(args.program, home, window_manager, args.seconds, args.profile_seconds)
        finally:
            window_manager.close()
    except SmokeTestFailure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
