# SPDX-License-Identifier: GPL-3.0-or-later
"""The embedded pictures: drawn the same on every run, committed as drawn, and in the formats,
sizes and frame layout the editor decodes them with.

Run from the repository root with Debian's Python (python3-pil, python3-numpy):

    /usr/bin/python3 -m unittest tests/pictures/test_pictures.py
"""

import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, "tools", "make_pictures.py")
RESOURCES = os.path.join(ROOT, "resources")

# name: (format, mode, size, has a transparency table)
EXPECTED = {
    "Potiv2.png": ("PNG", "P", (250, 45000), True),
    "KnobOn.png": ("PNG", "P", (236, 236), True),
    "KnobOff.png": ("PNG", "P", (236, 236), True),
    "Menu.png": ("PNG", "RGBA", (52, 52), False),
    "Menu_Down.png": ("PNG", "RGBA", (52, 52), False),
    "Meter1_QVK.png": ("PNG", "P", (800, 480), False),
    "QVK_Background_Blue.jpg": ("JPEG", "RGB", (5705, 1042), False),
    "QVK_Background_Green.jpg": ("JPEG", "RGB", (5705, 1042), False),
    "logo.png": ("PNG", "RGB", (1200, 300), False),
}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_all(folder):
    return {name: read_bytes(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


def pointer_angle(strip, frame):
    """Angle of the white pointer line on the knob's face, clockwise from straight up."""
    rgba = np.asarray(strip.crop((0, frame * 250, 250, frame * 250 + 250)), float)
    ys, xs = np.mgrid[0:250, 0:250] + 0.5
    dx, dy = xs - 125, ys - 125
    white = (rgba[..., :3].min(axis=-1) > 200) & (rgba[..., 3] > 200) & (np.hypot(dx, dy) < 45)
    return math.degrees(math.atan2(dx[white].mean(), -dy[white].mean()))


class PicturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        outs = [os.path.join(cls.tmp.name, run) for run in ("a", "b")]
        runs = [subprocess.Popen([GENERATOR, "--out", out], stdout=subprocess.DEVNULL) for out in outs]
        for run in runs:
            if run.wait() != 0:
                raise RuntimeError("the picture generator failed")
        cls.first, cls.second = (read_all(out) for out in outs)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_run_draws_the_same_bytes_as_committed(self):
        self.assertEqual(sorted(self.first), sorted(EXPECTED))
        for name in EXPECTED:
            with self.subTest(name=name):
                self.assertEqual(self.first[name], self.second[name], "differs between two runs")
                self.assertEqual(self.first[name], read_bytes(os.path.join(RESOURCES, name)),
                                 "resources/ is stale: run tools/make_pictures.py")

    def test_formats_and_sizes(self):
        for name, (fmt, mode, size, transparency) in EXPECTED.items():
            with self.subTest(name=name):
                with Image.open(os.path.join(RESOURCES, name)) as image:
                    self.assertEqual((image.format, image.mode, image.size), (fmt, mode, size))
                    self.assertEqual("transparency" in image.info, transparency)
                    if fmt == "JPEG":
                        self.assertNotIn("progressive", image.info)   # baseline

    def test_filmstrip_frames_point_where_the_editor_expects(self):
        # 180 frames of 250 x 250; frame 89 straight up, one step 300/179 degrees.
        with Image.open(os.path.join(RESOURCES, "Potiv2.png")) as png:
            strip = png.convert("RGBA")
        self.assertEqual(strip.size[1] // strip.size[0], 180)
        for frame in (0, 17, 88, 89, 90, 179):
            with self.subTest(frame=frame):
                expected = (frame - 89) * 300 / 179
                self.assertAlmostEqual(pointer_angle(strip, frame), expected, delta=1.0)

    def test_the_screen_shows_no_reading(self):
        # The screen picture is a still: a value, a link mark or a lit meter on it would say
        # something about the device that may be false, also when no device is there.
        with Image.open(os.path.join(RESOURCES, "Meter1_QVK.png")) as png:
            screen = np.asarray(png.convert("RGB"), int)
        plain = {"header right of the name": (screen[4:70, 660:796], screen[4, 660]),
                 "footer": (screen[424:476, 4:796], screen[424, 4])}
        for area, (pixels, ground) in plain.items():
            with self.subTest(area=area):
                self.assertEqual(int(np.count_nonzero(np.abs(pixels - ground).max(axis=-1) > 8)), 0)
        for lit in ((60, 210, 120), (230, 200, 60), (235, 70, 60)):
            with self.subTest(meter_colour=lit):
                near = np.abs(screen - np.array(lit)).max(axis=-1) <= 40
                self.assertEqual(int(np.count_nonzero(near)), 0, "a lit meter segment")


if __name__ == "__main__":
    sys.exit(unittest.main())
