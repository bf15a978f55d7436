#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Smoke test of the standalone program.

Starts it with a private HOME on a machine without a sound card, waits for its window, checks that
the editor in it shows something (more than one colour on a screenshot) and that no dialog came up,
asks it to close the way a window manager's close button does, and checks that the program exits
cleanly in time.

    standalone_smoke_test.py PATH/TO/quovanterklinsar-standalone

The program searches the network for devices as soon as it starts, so this refuses to run anywhere
but in a network namespace with nothing but loopback, with an X display: tools/test-sandbox.sh.
"""

import ctypes
import os
import socket
import subprocess
import sys
import tempfile
import time

WINDOW_TITLE = "QuovanterklinsarV2"
WINDOW_DEADLINE_S = 20.0
PAINT_DEADLINE_S = 10.0
EXIT_DEADLINE_S = 10.0
POLL_INTERVAL_S = 0.1


class SmokeTestFailure(Exception):
    pass


def require_sandbox():
    interfaces = [name for _, name in socket.if_nameindex()]
    if interfaces != ["lo"]:
        raise SmokeTestFailure(
            f"network interfaces {interfaces}: the program sends on the network, "
            "run this inside tools/test-sandbox.sh")
    if not os.environ.get("DISPLAY"):
        raise SmokeTestFailure("no DISPLAY: run this inside tools/test-sandbox.sh")


def private_environment(home):
    environment = dict(os.environ)
    environment["HOME"] = home
    for variable, folder in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                             ("XDG_CACHE_HOME", ".cache")):
        environment[variable] = os.path.join(home, folder)
        os.makedirs(environment[variable], exist_ok=True)
    return environment


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


def visible_windows_of(process):
    found = run("xdotool", "search", "--onlyvisible", "--pid", str(process.pid))
    return [int(line) for line in found.stdout.split()]


def window_name(window):
    return run("xdotool", "getwindowname", str(window)).stdout.strip()


def wait_until(deadline_s, what, process, attempt):
    """Polls attempt() until it returns something true; fails at the deadline or if the program exits."""
    deadline = time.monotonic() + deadline_s
    while True:
        result = attempt()
        if result:
            return result
        if process.poll() is not None:
            raise SmokeTestFailure(f"the program exited ({process.returncode}) while waiting for {what}")
        if time.monotonic() >= deadline:
            raise SmokeTestFailure(f"no {what} within {deadline_s} s")
        time.sleep(POLL_INTERVAL_S)


def window_geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["WIDTH"], values["HEIGHT"], values["X"], values["Y"]


def colours_in_middle_of(window, screenshot):
    """The number of distinct colours in the middle of the window on a screenshot of the screen.

    The middle half in both directions is the plug-in's editor: the title bar, the notice bar and
    the resize corner that the standalone wrapper draws lie outside it."""
    if run("import", "-window", "root", screenshot).returncode != 0:
        return 0
    width, height, x, y = window_geometry(window)
    middle = f"{width // 2}x{height // 2}+{x + width // 4}+{y + height // 4}"
    counted = run("convert", screenshot, "-crop", middle, "+repage", "-format", "%k", "info:")
    return int(counted.stdout) if counted.returncode == 0 and counted.stdout.strip().isdigit() else 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class WindowManagerStandIn:
    """The two things a window manager does here that the bare test display has nobody for.

    A window manager creates its atoms (WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE...) when the
    session starts, and JUCE only looks them up, never creates them: without them it ignores close
    requests. And when the user clicks a window's close button, the window manager sends
    WM_DELETE_WINDOW (xdotool can only destroy a window or kill its client, which would skip the
    program's own shut-down). The connection stays open while the program runs because an Xvfb
    started without -noreset forgets its atoms when its last client leaves."""

    ATOMS = (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"WM_STATE", b"WM_CHANGE_STATE")

    CLIENT_MESSAGE = 33

    def __init__(self):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                         ctypes.POINTER(XEvent)]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        self.display = self.xlib.XOpenDisplay(None)
        if not self.display:
            raise SmokeTestFailure("cannot open the X display")
        atoms = {name: self.xlib.XInternAtom(self.display, name, False) for name in self.ATOMS}
        self.protocols = atoms[b"WM_PROTOCOLS"]
        self.delete_window = atoms[b"WM_DELETE_WINDOW"]
        self.xlib.XSync(self.display, False)

    def close(self):
        self.xlib.XCloseDisplay(self.display)

    def request_close(self, window):
        event = XEvent()
        event.xclient.type = self.CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete_window
        if not self.xlib.XSendEvent(self.display, window, False, 0, ctypes.byref(event)):
            raise SmokeTestFailure("the X server refused the close request")
        self.xlib.XSync(self.display, False)


def smoke_test(program, home, window_manager):
    log_path = os.path.join(home, "standalone.log")
    with open(log_path, "wb") as log:
        process = subprocess.Popen([program], env=private_environment(home), stdout=log, stderr=subprocess.STDOUT)
    try:
        started = time.monotonic()

        def main_window():
            named = [w for w in visible_windows_of(process) if window_name(w) == WINDOW_TITLE]
            return named[0] if named else None

        window = wait_until(WINDOW_DEADLINE_S, f'a window named "{WINDOW_TITLE}"', process, main_window)
        print(f"window after {time.monotonic() - started:.1f} s")

        screenshot = os.path.join(home, "screen.png")

        def colours_once_painted():
            colours = colours_in_middle_of(window, screenshot)
            return colours if colours > 1 else None

        colours = wait_until(PAINT_DEADLINE_S, "painted editor", process, colours_once_painted)
        print(f"editor shows {colours} colours")

        # Without a sound card the program must still come up with its one window, not with a
        # dialog that waits for someone to click it away.
        windows = visible_windows_of(process)
        if windows != [window]:
            raise SmokeTestFailure(f"expected one window, found {[window_name(w) for w in windows]}")

        window_manager.request_close(window)
        closing = time.monotonic()
        try:
            exit_code = process.wait(EXIT_DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise SmokeTestFailure(f"still running {EXIT_DEADLINE_S} s after the close request") from None
        print(f"exit code {exit_code} {time.monotonic() - closing:.1f} s after the close request")
        if exit_code != 0:
            raise SmokeTestFailure(f"exit code {exit_code} (negative: killed by that signal)")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        with open(log_path, errors="replace") as log:
            output = log.read().strip()
        if output:
            print("program output:\n" + output)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        require_sandbox()
        window_manager = WindowManagerStandIn()
        try:
            with tempfile.TemporaryDirectory(prefix="qvk-standalone-home.") as home:
                smoke_test(argv[1], home, window_manager)
        finally:
            window_manager.close()
    except SmokeTestFailure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
