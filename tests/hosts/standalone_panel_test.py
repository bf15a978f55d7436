#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The standalone program's front panel as a user meets it, beside simulated devices.

    testnet.py run --devices N -- standalone_panel_test.py STANDALONE SCENARIO

Scenarios:
  no-device      no device on the network: the overlay shows during the first search (watched
                 from the program's start) and the knobs are dimmed.
  device         two devices: the first found enables the panel; a knob drag and the Bypass
                 click reach the device; an override lamp lights; a refused address shows
                 "No device"; the address dialog's outcomes; the blue/green switch; the address
                 box and About; Rescan; a stopped stream opens one "Connection lost" window.
                 After every menu choice no piece of the menu stays on the panel.
  device-choice  two devices: choosing the other one from the menu moves the knobs to it.
  scale          resizing the window stores the scale, and the next start opens at it; a scale
                 too large for the screen opens fitted to it, the window whole on the screen
                 wherever it was left, and stays stored.
  presets        one device: picking a preset, a preset in a sub-folder and "Open Presets
                 Folder..." from the preset list acts, and no piece of the list stays on the panel;
                 the Save button opens its dialog every time it is clicked.

The panel is found on a screenshot by the device picture (the green or blue area below the
preset bar), so nothing is assumed about the standalone's own bars. Everything a user does goes
through xdotool; what the device received comes from its request log.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
from PIL import ImageGrab  # noqa: E402

import standalone_smoke_test as smoke  # noqa: E402
from testnet import control_command  # noqa: E402

WINDOW_TITLE = "QuovanterklinsarV2"
PANEL_WIDTH, PANEL_HEIGHT = 1140, 246
STRIP_HEIGHT = 38
OVERLAY_BAND = (0, 38, 1140, 80)
KNOB_INPUT = (145, 138, 100, 100)       # parameter "1"
KNOB_PREDELAY = (225, 48, 100, 100)     # parameter "2"
BYPASS = (90, 68, 60, 60)               # parameter "0"
MENU_BUTTON = (15, 4, 42, 30)
SAVE_BUTTON = (88, 8, 202, 22)
PRESET_LIST = (403, 8, 412, 22)
MENU_ITEMS = 8
# The room the editor leaves around itself on the screen for its window's frame and title bar.
FRAME_ALLOWANCE = 64
MENU_SETTLE_S = 0.5
# How long one click on the menu button or a menu item is given to act before the user clicks again.
MENU_CLICK_S = 8.0
# What a menu of the framework's default look fills itself with; the panel's own pictures hold
# none of it where the menu opens, a piece of the menu left behind hundreds of pixels.
MENU_BACKGROUND = (0x32, 0x3E, 0x44)
MENU_COLOUR_TOLERANCE = 4
MENU_PIECE = 20
# What the menu covered is painted as the menu closes, before its action runs: well before a piece
# of the menu left behind would go (a few seconds, or never).
MENU_GONE_S = 3.0
# How long a click's or a drag's request is given to reach the device before the user acts again.
CLICK_SENT_S = 1.0
DRAG_SENT_S = 3.0
# Where the address field lies in the dialog, as a share of its height from the top.
ADDRESS_FIELD_HEIGHT_SHARE = 0.52
DEADLINE_S = 20.0
LATER_ANSWER_MS = 250
SETTINGS_FILE = "/var/.QVK/QVK.settings"
# White samples in the overlay's band: the artwork's own labels give a few dozen, the overlay's
# text well over a thousand.
OVERLAY_SHOWN = 400
OVERLAY_GONE = 200
PRESETS_FOLDER = os.path.join("Documents", "Velmora Audio Brelvantik", "Quovanterklinsar", "Presets")
# The presets listed, by name, with the Pre-Delay value (parameter "2") each sets: the list shows
# the sub-folder first, then the presets of the top folder in the order of their names, a separator
# and "Open Presets Folder...".
PRESETS = {"Folder/Echo": 80, "Alpha": 40, "Bravo": 50, "Charlie": 60, "Delta": 70}
LIST_ROWS = 6
# A separator is a tenth of an item's height.
LIST_SEPARATORS = 0.1
# The folder the preset list reveals goes to the desktop's opener, which the program finds on its PATH.
OPENER = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$HOME/revealed\"\n"
SAVE_DIALOG = "Please enter the name of the preset to save"
SAVE_ROUNDS = 20
SAVE_DIALOG_S = 5.0
# xdotool holds a key for half its delay.
KEY_HOLD_MS = 50
PICK_ROUNDS = 2


class Failure(Exception):
    pass


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


def wait_for(what, attempt, deadline_s=DEADLINE_S):
    deadline = time.monotonic() + deadline_s
    while True:
        result = attempt()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Failure(f"no {what} within {deadline_s} s")
        time.sleep(0.1)


def windows_named(name):
    return run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$").stdout.split()


class Device:
    def __init__(self, index):
        prefix = f"QVK_DEV{index}_"
        self.ip = os.environ[prefix + "IP"]
        self.serial = os.environ[prefix + "SERIAL"]
        self.control = os.environ[prefix + "CONTROL"]
        self.log = os.environ[prefix + "LOG"]

    def command(self, line):
        return control_command(self.control, line)

    def knob_requests(self):
        import json
        try:
            with open(self.log, encoding="utf-8") as log:
                records = [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [r for r in records if r.get("event") == "http-request" and r.get("path", "").startswith("/knob")]


def sent_values(requests):
    """Parameter id to value over "/knob?ID/VALUE/ID/VALUE..." requests, the later ones winning."""
    values = {}
    for request in requests:
        words = request["path"].partition("?")[2].split("/")
        values.update(zip(words[0::2], words[1::2]))
    return values


class Standalone:
    """The program with a private HOME, and where its panel lies on the screen."""

    def __init__(self, program, first_frames=None, prepare=None, home=None):
        """first_frames, when given, is shown every screenshot from the moment the program starts
        until it answers true: what only shows in the first seconds is seen however slowly the
        program comes up. prepare, when given, gets the home folder and the program's environment
        before the program starts. home, when given, is an earlier start's: the program finds its
        own settings as it left them."""
        self.home = home or tempfile.mkdtemp(prefix="qvk-panel-")
        self.log_path = os.path.join(self.home, "standalone.log")
        environment = smoke.private_environment(self.home)
        if prepare is not None:
            prepare(self.home, environment)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([program], env=environment, stdout=log, stderr=subprocess.STDOUT)
        try:
            if first_frames is not None:
                wait_for(first_frames.__doc__, lambda: first_frames(self.screenshot()))
            self.window = wait_for("program window", lambda: next(iter(windows_named(WINDOW_TITLE)), None))
            self.origin, self.scale = wait_for("painted panel", self.find_panel)
        except Failure:
            self.process.kill()
            self.process.wait()
            raise

    def close(self):
        manager = smoke.WindowManagerStandIn()
        try:
            manager.request_close(int(self.window))
            exit_code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the program did not close")
        finally:
            manager.close()
        # A sanitizer's report (a leak found at exit, say) shows only as the exit code.
        if exit_code != 0:
            with open(self.log_path, errors="replace") as log:
                print("program output:\n" + log.read().strip())
            raise Failure(f"exit code {exit_code} (negative: killed by that signal)")

    @staticmethod
    def screenshot():
        """The whole screen, straight from the X server: quick enough to watch a change of a second."""
        return ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB")

    def find_panel(self):
        return panel_on(self.screenshot())

    def at(self, x, y):
        return panel_point(self.origin, self.scale, x, y)

    def centre(self, box):
        return self.at(box[0] + box[2] / 2, box[1] + box[3] / 2)

    def click(self, x, y):
        move_pointer(x, y)
        run("xdotool", "click", "1")

    def pixel(self, x, y):
        return self.screenshot().getpixel(self.at(x, y))


def move_pointer(x, y):
    """Moves the pointer and waits until it is there. xdotool's wait is for the pointer to leave where
    it lies, which took 15 s for a pointer already at the place (a second click on the same button)."""
    location = run("xdotool", "getmouselocation", "--shell").stdout.split()
    if f"X={x}" not in location or f"Y={y}" not in location:
        run("xdotool", "mousemove", "--sync", str(x), str(y))


def panel_point(origin, scale, x, y):
    return round(origin[0] + x * scale), round(origin[1] + y * scale)


def panel_on(image):
    """Origin and scale of the panel on a screenshot, or None: the device picture is the screen's
    only green or blue area."""
    rgb = numpy.asarray(image, dtype=numpy.int16)[::2, ::2]
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    ys, xs = numpy.nonzero(((g > r + 30) & (g > b + 10)) | ((b > r + 30) & (b > g + 10)))
    if len(xs) < 1000:
        return None
    xs, ys = xs * 2, ys * 2
    scale = (int(xs.max()) - int(xs.min()) + 2) / PANEL_WIDTH
    return (int(xs.min()), round(int(ys.min()) - STRIP_HEIGHT * scale)), scale


def white_in_overlay(image, origin, scale):
    """White samples where the overlay's text lies."""
    x0, y0 = panel_point(origin, scale, OVERLAY_BAND[0] + 250, OVERLAY_BAND[1])
    x1, y1 = panel_point(origin, scale, OVERLAY_BAND[0] + 890, OVERLAY_BAND[1] + OVERLAY_BAND[3])
    band = numpy.asarray(image)[y0:y1:2, x0:x1:2]
    return int(numpy.count_nonzero((band > 230).all(axis=-1)))


def white_pixels_in_overlay(app):
    """As white_in_overlay, from a screenshot of the overlay's band alone: quick enough to catch an
    overlay that shows for a moment."""
    x0, y0 = app.at(OVERLAY_BAND[0], OVERLAY_BAND[1])
    x1, y1 = app.at(OVERLAY_BAND[0] + OVERLAY_BAND[2], OVERLAY_BAND[1] + OVERLAY_BAND[3])
    band = ImageGrab.grab(bbox=(x0, y0, x1, y1), xdisplay=os.environ["DISPLAY"]).convert("RGB")
    return white_in_overlay(band, (0, -round(OVERLAY_BAND[1] * app.scale)), app.scale)


def shows_overlay(image):
    """the searching overlay on a painted panel"""
    panel = panel_on(image)
    return panel is not None and white_in_overlay(image, *panel) > OVERLAY_SHOWN


def lamp_is_red(app, knob):
    x, y, w, h = knob
    r, g, b = app.pixel(x + w - 7, y + h - 7)
    return r > 180 and g < 80 and b < 80


# ---------------------------------------------------------------- menu
def program_windows(app):
    return set(run("xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid)).stdout.split())


def new_window(app, known, what, deadline_s):
    return wait_for(what, lambda: next(iter(program_windows(app) - known), None), deadline_s)


def click_until(app, point, what, outcome, may_click=lambda: True):
    """Clicks at point until outcome() gives a result, within the common deadline (a busy or
    sanitized program may take seconds to show its first popup). The framework reads the pointer on
    a timer and can miss a click while the program is busy: a click that brought no result in its
    fair time is given again, as a user would, whenever may_click() allows."""
    clicks = 0

    def click_and_look():
        nonlocal clicks
        if may_click():
            if clicks:
                print(f"{what}: click {clicks + 1}", flush=True)
            clicks += 1
            app.click(*point)
        try:
            return wait_for(what, outcome, MENU_CLICK_S)
        except Failure:
            return outcome()

    return wait_for(what, click_and_look, DEADLINE_S)


def open_menu(app, button=MENU_BUTTON, what="main menu"):
    before = program_windows(app)
    menu = click_until(app, app.centre(button), what, lambda: next(iter(program_windows(app) - before), None))
    # The framework ignores a click that comes right after a menu opened, as a stray second click.
    time.sleep(MENU_SETTLE_S)
    return menu, smoke.window_geometry(menu)


def item_centre(geometry, index, count):
    width, height, x, y = geometry
    return x + width // 2, y + round((index + 0.5) * height / count)


def choose(app, index, brief_sight=None):
    """Chooses a menu item, and sees that no piece of the menu stays on the panel. brief_sight, when
    given, is what the choice shows only for a moment (a (what, condition) pair): it is looked for
    from the click on."""
    menu, geometry = open_menu(app)
    target = item_centre(geometry, index, MENU_ITEMS)
    seen = brief_sight is None

    def done():
        nonlocal seen
        seen = seen or bool(brief_sight[1]())
        return seen and menu not in program_windows(app)

    what = "the menu closed" + (f" and the {brief_sight[0]}" if brief_sight else "")
    click_until(app, target, what, done, may_click=lambda: menu in program_windows(app))
    wait_for("menu-free panel", lambda: menu_pieces(app, geometry) < MENU_PIECE, MENU_GONE_S)


def menu_pieces(app, geometry):
    """Pixels of the menu's colour on the panel where the menu was, outside the program's other
    windows: a dialog the choice opened may lie there, drawn in the same colours."""
    width, height, x, y = geometry
    image = numpy.asarray(app.screenshot(), dtype=numpy.int16)
    covered = numpy.zeros(image.shape[:2], bool)
    panel_right, panel_bottom = app.at(PANEL_WIDTH, PANEL_HEIGHT)
    covered[max(y, app.origin[1]):min(y + height, panel_bottom), max(x, app.origin[0]):min(x + width, panel_right)] = True
    for window in program_windows(app) - {app.window}:
        w, h, wx, wy = smoke.window_geometry(window)
        covered[max(wy, 0):wy + h, max(wx, 0):wx + w] = False
    menu_coloured = numpy.abs(image - MENU_BACKGROUND).max(axis=-1) <= MENU_COLOUR_TOLERANCE
    return int(numpy.count_nonzero(menu_coloured & covered))


def choose_device(app, device_index, device_count):
    """Picks a device from the menu's "Change Device" sub-menu, as a user would: when the sub-menu
    does not open, lists another number of devices than expected, or the click does not close the
    menu (the framework reads the pointer on a timer and can miss a quick hover or click), the user
    closes the menu and tries again."""
    def attempt():
        before = program_windows(app)
        try:
            menu, geometry = open_menu(app)
            # Hovering "Change Device" opens its sub-menu beside it.
            move_pointer(*item_centre(geometry, 3, MENU_ITEMS))
            sub = new_window(app, before | {menu}, "device sub-menu", 2)
            time.sleep(MENU_SETTLE_S)
            sub_geometry = smoke.window_geometry(sub)
            listed = round(sub_geometry[1] / (geometry[1] / MENU_ITEMS))
            if listed != device_count:
                raise Failure(f"{listed} devices listed")
            target = item_centre(sub_geometry, device_index, device_count)
            # Along the sub-menu's row first, so the pointer does not cross other items of the main menu.
            move_pointer(sub_geometry[2] + 10, target[1])
            app.click(*target)
            wait_for("the menu closed by the choice", lambda: not (program_windows(app) - before), 2)
            return geometry, sub_geometry
        except Failure:
            close_menus(app, before)
            return None

    # The choice probes the new device before anything else is painted: the menu and its sub-menu
    # must be gone from the panel all the same.
    for geometry in wait_for("a device chosen from the menu", attempt):
        wait_for("menu-free panel", lambda: menu_pieces(app, geometry) < MENU_PIECE, MENU_GONE_S)


def close_menus(app, before):
    """Escape closes one menu level at a time."""
    for _ in range(len(program_windows(app) - before)):
        run("xdotool", "key", "Escape")
    wait_for("the menus closed", lambda: not (program_windows(app) - before), 5)


def enter_address(app, text):
    choose(app, 6)
    dialog = wait_for("address dialog", lambda: next(iter(windows_named("Set IP Address")), None), 5)
    # Into the text field, as a user would: click it, select what it holds, type over it.
    width, height, x, y = smoke.window_geometry(dialog)
    time.sleep(MENU_SETTLE_S)
    run("xdotool", "mousemove", "--sync", str(x + width // 2), str(y + round(height * ADDRESS_FIELD_HEIGHT_SHARE)), "click", "1")
    run("xdotool", "key", "ctrl+a", "BackSpace")
    run("xdotool", "type", "--delay", "20", text)
    run("xdotool", "key", "Return")


# ---------------------------------------------------------------- scenarios
def scenario_no_device(program):
    # The overlay shows while the first search runs, a second or two from the start: watched from
    # the start, not from whenever the panel was first found.
    app = Standalone(program, first_frames=shows_overlay)
    try:
        # A dimmed knob lies half over the device picture: its black face turns into a dark tint of
        # the picture's colour.
        r, g, b = app.pixel(KNOB_INPUT[0] + 50, KNOB_INPUT[1] + 30)
        if g < r + 15:
            raise Failure(f"the knob is not dimmed: {(r, g, b)}")
    finally:
        app.close()


def device_in_use(devices):
    plugin = os.environ["QVK_PLUGIN_IP"]
    return next((d for d in devices if f"target={plugin}" in d.command("get stream")), None)


def acts_reach(devices, parameter, act, patience_s):
    """An act of the user's whose request for parameter reaches one of the devices, as an attempt
    for wait_for that gives that device: until the program's handshake with a new device is over,
    it takes the device's values and sends none, so an act that early is overwritten and sent
    nowhere, and the user acts again."""
    def act_and_see_it_sent():
        sent = [len(d.knob_requests()) for d in devices]
        act()
        try:
            return wait_for(f"a knob request for parameter {parameter}",
                            lambda: next((d for d, n in zip(devices, sent) if parameter in sent_values(d.knob_requests()[n:])), None),
                            patience_s)
        except Failure:
            return None
    return act_and_see_it_sent


def clicks_reach(app, device):
    """Bypass clicks (parameter "0") until one reaches the device."""
    return acts_reach([device], "0", lambda: app.click(*app.centre(BYPASS)), CLICK_SENT_S)


def drags_reach(app, devices):
    """Input knob drags (parameter "1") until one reaches a device: the other way each time, so the
    knob never rests at an end of its range."""
    x, y = app.centre(KNOB_INPUT)
    drags = 0

    def drag():
        nonlocal drags
        direction = -1 if drags % 2 == 0 else 1
        drags += 1
        run("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
        for step in range(1, 9):
            run("xdotool", "mousemove", "--sync", str(x), str(y + direction * 8 * step))
        run("xdotool", "mouseup", "1")
    return acts_reach(devices, "1", drag, DRAG_SENT_S)


def scenario_device(program):
    devices = [Device(0), Device(1)]
    app = Standalone(program)
    try:
        wait_for("enabled panel", lambda: white_pixels_in_overlay(app) < OVERLAY_GONE)
        wait_for("the panel's colours settled", lambda: max(app.pixel(KNOB_INPUT[0] + 50, KNOB_INPUT[1] + 30)) < 60, 5)
        wait_for("a device streaming to the program", lambda: device_in_use(devices))

        # Dragging the Input knob sends its new value to the device. Both devices may stream to the
        # program (each streams to whoever asked for its port), so the device in use is the one that
        # receives the request.
        current = wait_for("Input sent to a device", drags_reach(app, devices))

        # The Bypass button switches parameter "0" on.
        sent = len(current.knob_requests())
        app.click(*app.centre(BYPASS))
        wait_for("a knob request for Bypass", lambda: sent_values(current.knob_requests()[sent:]).get("0") == "1", 5)

        # The device takes over Pre-Delay: its lamp lights.
        current.command("set override 2 1")
        wait_for("a lit override lamp", lambda: lamp_is_red(app, KNOB_PREDELAY), 5)
        current.command("set override 2 0")
        wait_for("the lamp out", lambda: not lamp_is_red(app, KNOB_PREDELAY), 5)

        # The blue/green switch: the default green turns blue, and back.
        choose(app, 4)
        wait_for("the blue device", lambda: (lambda p: p[2] > p[1] + 10)(app.pixel(1000, 200)), 5)
        choose(app, 4)
        wait_for("the green device", lambda: (lambda p: p[1] > p[2] + 10)(app.pixel(1000, 200)), 5)

        # The address box, closed with its button's key; the About window, closed by its frame.
        choose(app, 0)
        wait_for("the IP Address box", lambda: windows_named("IP Address"), 5)
        run("xdotool", "key", "Return")
        wait_for("the IP Address box closed", lambda: not windows_named("IP Address"), 5)
        choose(app, 5)
        wait_for("the About window", lambda: windows_named("About Us"), 5)
        for window in windows_named("About Us"):
            smoke_close(window)

        # An address nobody serves: "No device".
        enter_address(app, "192.0.2.250")
        wait_for("the No device window", lambda: windows_named("No device"), 10)
        for window in windows_named("No device"):
            smoke_close(window)

        # The address dialog refuses a malformed address.
        enter_address(app, "1.2.3")
        wait_for("the Invalid IP warning", lambda: windows_named("Invalid IP"), 5)
        run("xdotool", "key", "Return")

        # The address dialog takes a device's address.
        enter_address(app, current.ip)
        wait_for("Bypass sent to the device at the entered address", clicks_reach(app, current), 10)

        # Rescan: the overlay shows until a device is found again.
        choose(app, 7, ("searching overlay", lambda: white_pixels_in_overlay(app) > OVERLAY_SHOWN))
        wait_for("a device found again", lambda: white_pixels_in_overlay(app) < OVERLAY_GONE)

        # A stopped stream: one "Connection lost" window, not one per check.
        for device in devices:
            device.command("stream off")
        wait_for("Connection lost", lambda: windows_named("Connection lost"), 15)
        time.sleep(4)
        if len(windows_named("Connection lost")) != 1:
            raise Failure(f"{len(windows_named('Connection lost'))} Connection lost windows")
    finally:
        app.close()


def smoke_close(window):
    manager = smoke.WindowManagerStandIn()
    try:
        manager.request_close(int(window))
    finally:
        manager.close()


def scenario_device_choice(program):
    devices = [Device(0), Device(1)]
    # The sub-menu lists the devices in the order in which they answered the latest sweep, and a
    # sweep runs every 15 to 20 s: the second device answers a quarter second later, so that order
    # is always theirs. (Both answer within the sweep's half second for further answers.)
    devices[1].command(f"fault discovery-delay {LATER_ANSWER_MS}")
    app = Standalone(program)
    try:
        wait_for("enabled panel", lambda: white_pixels_in_overlay(app) < OVERLAY_GONE)

        current = wait_for("the device in use", lambda: next((d for d in devices if clicks_reach(app, d)()), None))

        # Device choice from the menu: the other device takes over the knobs. Both devices may
        # already stream to the program, so the device in use is told by where a click's request
        # goes. Until the new device's first full report is in, the program takes the device's
        # values and sends none: a click that early is overwritten, so the user clicks again.
        other = next(d for d in devices if d is not current)
        choose_device(app, devices.index(other), len(devices))
        wait_for("Bypass sent to the other device", clicks_reach(app, other))
    finally:
        app.close()


def scenario_scale(program):
    # One user's starts: the program's own settings, its window's last place among them, are kept.
    home = tempfile.mkdtemp(prefix="qvk-panel-")
    try:
        app = Standalone(program, home=home)
        try:
            if abs(app.scale - 1.0) > 0.02:
                raise Failure(f"first start at scale {app.scale}")
            width, height, _, _ = smoke.window_geometry(app.window)
            run("xdotool", "windowsize", "--sync", app.window, str(width - 570), str(height - 123))
            wait_for("the panel at half size", lambda: abs((app.find_panel() or ((0, 0), 0))[1] - 0.5) < 0.02, 10)
        finally:
            app.close()

        stored = open(SETTINGS_FILE, encoding="utf-8").read()
        if 'name="scaleFactor" val="0.5"' not in stored:
            raise Failure(f"stored: {stored}")

        again = Standalone(program, home=home)
        try:
            if abs(again.scale - 0.5) > 0.02:
                raise Failure(f"reopened at scale {again.scale}")
        finally:
            again.close()

        # A scale too large for the screen: the window opens whole on the screen, its frame and
        # resize corner included, as large as fits, and the file keeps the user's scale.
        with open(SETTINGS_FILE, "w", encoding="utf-8") as settings:
            settings.write(stored.replace('val="0.5"', 'val="2.0"'))
        large = Standalone(program, home=home)
        try:
            width, height, x, y = smoke.window_geometry(large.window)
            screen_width, screen_height = map(int, run("xdotool", "getdisplaygeometry").stdout.split())
            print(f"window {width} x {height} at {x}, {y} on a {screen_width} x {screen_height} screen", flush=True)
            if x < 0 or y < 0 or x + width > screen_width or y + height > screen_height:
                raise Failure(f"window {width} x {height} at {x}, {y} on a {screen_width} x {screen_height} screen")
            fitted = min((screen_width - FRAME_ALLOWANCE) / PANEL_WIDTH, (screen_height - FRAME_ALLOWANCE) / PANEL_HEIGHT)
            if abs(large.scale - fitted) > 0.02:
                raise Failure(f"opened at scale {large.scale}, not the {fitted:.3f} that fits")
        finally:
            large.close()
        stored = open(SETTINGS_FILE, encoding="utf-8").read()
        if 'name="scaleFactor" val="2.0"' not in stored:
            raise Failure(f"stored after a fitted start: {stored}")
    finally:
        if os.path.exists(SETTINGS_FILE):
            os.remove(SETTINGS_FILE)


# ---------------------------------------------------------------- presets
def write_presets(home, environment):
    """The presets of PRESETS, and an opener on the program's PATH that notes what it is given."""
    for name, pre_delay in PRESETS.items():
        path = os.path.join(home, PRESETS_FOLDER, name + ".fxb")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as preset:
            preset.write(f'<Preset><PARAM id="2" value="{pre_delay}"/></Preset>\n')
    tools = os.path.join(home, "bin")
    os.makedirs(tools)
    opener = os.path.join(tools, "xdg-open")
    with open(opener, "w", encoding="utf-8") as script:
        script.write(OPENER)
    os.chmod(opener, 0o755)
    environment["PATH"] = tools + os.pathsep + environment.get("PATH", "")


def list_row(geometry, row):
    """The centre of a row of the list, counted from the top, or from the bottom when negative."""
    width, height, x, y = geometry
    row_height = height / (LIST_ROWS + LIST_SEPARATORS)
    offset = (row + 0.5) * row_height if row >= 0 else height + (row + 0.5) * row_height
    return x + width // 2, y + round(offset)


def pick_row(app, row):
    """Picks a row of the preset list; gives the list's geometry."""
    popup, geometry = open_menu(app, PRESET_LIST, "preset list")
    click_until(app, list_row(geometry, row), "the list closed by the pick", lambda: popup not in program_windows(app),
                may_click=lambda: popup in program_windows(app))
    return [geometry]


def pick_in_sub_folder(app):
    """Picks the preset in the list's sub-folder, as choose_device picks from the menu's sub-menu;
    gives the geometries of the list and of its sub-menu."""
    def attempt():
        before = program_windows(app)
        try:
            popup, geometry = open_menu(app, PRESET_LIST, "preset list")
            move_pointer(*list_row(geometry, 0))
            sub = new_window(app, before | {popup}, "sub-folder's list", 2)
            time.sleep(MENU_SETTLE_S)
            sub_geometry = smoke.window_geometry(sub)
            width, height, x, y = sub_geometry
            move_pointer(x + 10, y + height // 2)
            app.click(x + width // 2, y + height // 2)
            wait_for("the list closed by the pick", lambda: not (program_windows(app) - before), 2)
            return geometry, sub_geometry
        except Failure:
            close_menus(app, before)
            return None

    return wait_for("a preset picked from the sub-folder", attempt)


def pre_delay_sent(device, value, since):
    sent = sent_values(device.knob_requests()[since:]).get("2")
    return sent is not None and float(sent) == value


def save_rounds(app):
    """Save clicked SAVE_ROUNDS times, each dialog closed with Escape: gives the clicks that opened no dialog."""
    missed = 0
    for _ in range(SAVE_ROUNDS):
        app.click(*app.centre(SAVE_BUTTON))
        try:
            wait_for("the save dialog", lambda: windows_named(SAVE_DIALOG), SAVE_DIALOG_S)
        except Failure:
            missed += 1
            continue
        time.sleep(MENU_SETTLE_S)
        close_save_dialog()
    return missed


def close_save_dialog():
    """Escape closes the save dialog. A user sees the dialog before pressing a key, and holds the
    key for a moment: the framework's dialog missed the release of a key held 6 ms (xdotool's own
    pace) 3 times in 120, its Cancel button left down and the dialog open, and a sanitized build's
    dialog once stayed open 5 s after a press held longer. A press that closed nothing in that time
    is given again, as a user would, within the common deadline."""

    def press_and_look():
        run("xdotool", "key", "--delay", str(KEY_HOLD_MS * 2), "Escape")
        try:
            return wait_for("the save dialog closed", lambda: not windows_named(SAVE_DIALOG), SAVE_DIALOG_S)
        except Failure:
            return not windows_named(SAVE_DIALOG)

    wait_for("the save dialog closed", press_and_look, DEADLINE_S)


def scenario_presets(program):
    devices = [Device(0)]
    app = Standalone(program, prepare=write_presets)
    try:
        wait_for("enabled panel", lambda: white_pixels_in_overlay(app) < OVERLAY_GONE)
        device = wait_for("Input sent to the device", drags_reach(app, devices))
        revealed = os.path.join(app.home, "revealed")
        presets_folder = os.path.realpath(os.path.join(app.home, PRESETS_FOLDER))

        failures = []
        for round_index in range(PICK_ROUNDS):
            top_preset = list(PRESETS)[1 + round_index % (len(PRESETS) - 1)]
            picks = (
                (top_preset, lambda: pick_row(app, 1 + round_index % (len(PRESETS) - 1))),
                ("Folder/Echo", lambda: pick_in_sub_folder(app)),
                ("Open Presets Folder...", lambda: pick_row(app, -1)))
            for what, pick in picks:
                since = len(device.knob_requests())
                reveals = open(revealed).read().count("\n") if os.path.exists(revealed) else 0
                geometries = pick()
                try:
                    wait_for(f"list-free panel after {what}",
                             lambda: all(menu_pieces(app, g) < MENU_PIECE for g in geometries), MENU_GONE_S)
                except Failure as failure:
                    failures.append(str(failure))
                if what in PRESETS:
                    wait_for(f"{what}'s Pre-Delay sent", lambda: pre_delay_sent(device, PRESETS[what], since), 5)
                else:
                    wait_for("the presets folder revealed",
                             lambda: os.path.exists(revealed) and open(revealed).read().count(presets_folder) > reveals, 5)
        print(f"list pieces left: {len(failures)} of {3 * PICK_ROUNDS} picks", flush=True)
        missed = save_rounds(app)
        print(f"Save clicks with no dialog: {missed} of {SAVE_ROUNDS}", flush=True)
        if failures:
            raise Failure("; ".join(failures))
        if missed:
            raise Failure(f"{missed} of {SAVE_ROUNDS} Save clicks opened no dialog within {SAVE_DIALOG_S} s")
    finally:
        app.close()


def main():
    smoke.require_sandbox = lambda: None
    program, scenario = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run inside tools/test-sandbox.sh")
        return 1
    atoms = smoke.WindowManagerStandIn()
    try:
        {"no-device": scenario_no_device, "device": scenario_device, "device-choice": scenario_device_choice,
         "scale": scenario_scale, "presets": scenario_presets}[scenario](program)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        atoms.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
