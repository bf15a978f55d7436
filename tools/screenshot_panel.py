#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a picture of the standalone program's front panel, paired with a simulated device.

    testnet.py run --devices 1 -- screenshot_panel.py STANDALONE OUTPUT.png

Run through tools/screenshot-panel.sh, which puts it in the test sandbox.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "hosts"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "net"))

import standalone_panel_test as panel  # noqa: E402


def main():
    program, output = sys.argv[1], sys.argv[2]
    atoms = panel.smoke.WindowManagerStandIn()
    app = panel.Standalone(program)
    try:
        panel.wait_for("a paired device", lambda: panel.white_pixels_in_overlay(app) < panel.OVERLAY_GONE)
        panel.wait_for("the knobs at full colour",
                       lambda: max(app.pixel(panel.KNOB_INPUT[0] + 50, panel.KNOB_INPUT[1] + 30)) < 60, 5)
        left, top = app.at(0, 0)
        right, bottom = app.at(panel.PANEL_WIDTH, panel.PANEL_HEIGHT)
        app.screenshot().crop((left, top, right, bottom)).save(output)
    finally:
        app.close()
        atoms.close()
    print(f"wrote {output}")


if __name__ == "__main__":
    main()
