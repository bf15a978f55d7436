#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws every picture the editor embeds: knob filmstrip, Bypass button, menu button, screen,
the blue and green front panels and the maker's logo.

    tools/make_pictures.py [--out DIR]      (default: resources/ of this repository)

Everything is drawn with code (numpy for shaded parts, Pillow for text and silk-screen), always
supersampled and reduced, so edges stay clean when the editor scales the panel from 0.5 to 2.
The output is byte-for-byte the same on every run: fixed noise seeds and no time stamps or other
metadata in the files. Debian's /usr/bin/python3 carries python3-pil and python3-numpy, which
tools/setup.sh installs.
"""

import argparse
import io
import math
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFont

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONT_REGULAR = os.path.join(FONT_DIR, "DejaVuSans.ttf")
FONT_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")

# ------------------------------------------------------------------ front-panel geometry

# The editor's panel is 1140 x 246; the device picture fills the area below its 38 pixel top strip
# and is stretched from 5705 x 1042 into 1140 x 208.
PANEL_W, PANEL_H, PANEL_TOP = 1140, 246, 38
PIC_W, PIC_H = 5705, 1042
SX = PIC_W / PANEL_W
SY = PIC_H / (PANEL_H - PANEL_TOP)

# Knob centres on the panel (the processor's knob bounds are 100 x 100 boxes) and their labels.
KNOBS = [
    ("PRE-DELAY", 275, 98), ("DENSITY", 430, 98), ("MIX", 585, 98),
    ("INPUT", 195, 188), ("SIZE", 352, 188), ("DECAY", 509, 188),
]
BYPASS_CENTRE = (120, 98)                 # the processor's Bypass bounds (90, 68, 60, 60)
SCREEN_AREA = (673, 77, 250, 130)         # the editor's screen component
SCREEN_PIC = (800, 480)                   # drawn centred in SCREEN_AREA, proportions kept
LAMP_CENTRE = (58, 196)
SWITCH_CENTRE = (120, 196)
BRAND_CENTRE = (1022, 142)

# Knob filmstrip: 180 frames; frame 89 points straight up and each frame turns the pointer by
# 300/179 degrees, so frame 0 sits near seven o'clock and frame 179 near five o'clock.
KNOB_FRAMES = 180
KNOB_FRAME = 250
KNOB_UP_FRAME = 89
KNOB_STEP_DEG = 300.0 / (KNOB_FRAMES - 1)
KNOB_FRAME_TO_PANEL = 100 / KNOB_FRAME    # a frame is drawn into the 100 x 100 knob box


def knob_angle_deg(frame):
    """Pointer angle of a frame, clockwise from straight up."""
    return (frame - KNOB_UP_FRAME) * KNOB_STEP_DEG


def frame_for_fraction(fraction):
    """The frame the editor shows for a knob at this fraction of its range."""
    return int((KNOB_FRAMES - 1) * fraction)


# ------------------------------------------------------------------ numpy helpers

def grid(width, height, supersample):
    """Pixel-centre coordinates of a supersampled canvas, in output pixels."""
    ys, xs = np.mgrid[0:height * supersample, 0:width * supersample].astype(np.float32)
    return (xs + 0.5) / supersample, (ys + 0.5) / supersample


def reduce_box(array, factor):
    """Box-filters an (h, w, c) array by an integer factor."""
    h, w, c = array.shape
    return array.reshape(h // factor, factor, w // factor, factor, c).mean(axis=(1, 3))


def coverage(signed_distance, softness):
    """Anti-aliased inside-ness of a shape from its signed distance (negative inside)."""
    return np.clip(0.5 - signed_distance / softness, 0.0, 1.0)


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def segment_distance(px, py, ax, ay, bx, by):
    """Distance from points to the segment a-b."""
    abx, aby = bx - ax, by - ay
    t = np.clip(((px - ax) * abx + (py - ay) * aby) / (abx * abx + aby * aby), 0.0, 1.0)
    return np.hypot(px - (ax + t * abx), py - (ay + t * aby))


def rounded_rect_distance(px, py, cx, cy, half_w, half_h, radius):
    qx = np.abs(px - cx) - (half_w - radius)
    qy = np.abs(py - cy) - (half_h - radius)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return outside + np.minimum(np.maximum(qx, qy), 0) - radius


def over(dst, colour, alpha):
    """Paints colour (3-vector or (h, w, 3)) with alpha over a premultiplied RGBA canvas."""
    a = alpha[..., None]
    dst[..., :3] = np.asarray(colour, np.float32) * a + dst[..., :3] * (1 - a)
    dst[..., 3:] = a + dst[..., 3:] * (1 - a)


def to_rgba_image(premultiplied):
    """Premultiplied float RGBA (0..1) to an 8-bit straight-alpha picture."""
    alpha = premultiplied[..., 3:]
    rgb = np.where(alpha > 1e-6, premultiplied[..., :3] / np.maximum(alpha, 1e-6), 0)
    out = np.concatenate([rgb, alpha], axis=-1)
    return Image.fromarray(np.round(np.clip(out, 0, 1) * 255).astype(np.uint8), "RGBA")


def to_rgb_image(rgb):
    return Image.fromarray(np.round(np.clip(rgb, 0, 1) * 255).astype(np.uint8), "RGB")


def hex_rgb(value):
    return np.array([(value >> 16) & 255, (value >> 8) & 255, value & 255], np.float32) / 255


# ------------------------------------------------------------------ PNG / JPEG output

def png_bytes(image):
    """PNG without any ancillary metadata, at the smallest deflate setting Pillow offers."""
    buffer = io.BytesIO()
    image.save(buffer, "PNG", optimize=True)
    return buffer.getvalue()


def palette(image, colours=256):
    """Palette picture (transparency kept as a tRNS table) without dithering, which would add
    noise that costs bytes and shows as grain on smooth shading. The quantiser is always given
    RGBA: Pillow's libimagequant path returns a one-colour picture for some RGB inputs."""
    quantised = image.convert("RGBA").quantize(colours, method=Image.Quantize.LIBIMAGEQUANT,
                                               dither=Image.Dither.NONE)
    if "A" not in image.getbands():
        quantised.putpalette(quantised.getpalette("RGB"), "RGB")     # opaque: no tRNS table
        quantised.info.pop("transparency", None)
    return quantised


def jpeg_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=90, optimize=True, progressive=False, subsampling="4:2:0")
    return buffer.getvalue()


# ------------------------------------------------------------------ text

def font(path, cap_height_px):
    """A font sized so that its capital letters are cap_height_px tall."""
    probe = ImageFont.truetype(path, 1000)
    top, bottom = probe.getbbox("H")[1], probe.getbbox("H")[3]
    return ImageFont.truetype(path, max(1, round(cap_height_px * 1000 / (bottom - top))))


def draw_text(draw, centre_x, cap_centre_y, text, face, fill, tracking=0.0):
    """Draws text centred on x, with its capitals centred on y; tracking in em."""
    spacing = tracking * face.size
    widths = [face.getlength(ch) for ch in text]
    total = sum(widths) + spacing * (len(text) - 1)
    top, bottom = face.getbbox("H")[1], face.getbbox("H")[3]
    y = cap_centre_y - (top + bottom) / 2
    x = centre_x - total / 2
    for ch, w in zip(text, widths):
        draw.text((x, y), ch, font=face, fill=fill)
        x += w + spacing


# ------------------------------------------------------------------ knob filmstrip

def knob_filmstrip():
    """250 x 45000, 180 frames: a black knob with a white pointer line on a transparent ground.
    The light stays top-left in every frame; only the pointer and the grip ridges turn."""
    ss = 3
    size = KNOB_FRAME
    c = size / 2
    x, y = grid(size, size, ss)
    dx, dy = x - c, y - c
    r = np.hypot(dx, dy)
    phi = np.arctan2(dx, -dy)                      # clockwise from up
    light = math.radians(-45)                     # light from the top left
    facing = np.cos(phi - light)                  # +1 on the lit side

    skirt_r, body_r, top_r = 70.0, 55.0, 46.0
    px = 1.0 / ss

    base = np.zeros((size * ss, size * ss, 4), np.float32)
    # Soft shadow on the panel, thrown down-right.
    shadow_r = np.hypot(dx - 3, dy - 6)
    over(base, (0, 0, 0), 0.5 * (1 - smoothstep(skirt_r - 6, skirt_r + 9, shadow_r)))

    # Skirt: a shallow cone of black satin metal with a rounded rim.
    skirt_slope = np.clip((r - body_r) / (skirt_r - body_r), 0, 1)
    skirt_shade = 0.075 + 0.05 * facing * skirt_slope
    skirt_shade += 0.10 * np.abs(np.cos(phi - light)) ** 24 * skirt_slope   # anisotropic sheen
    rim = smoothstep(skirt_r - 3, skirt_r - 0.5, r)
    skirt_shade = skirt_shade * (1 - 0.5 * rim) + rim * 0.06 * (1 + facing)
    contact = 1 - 0.6 * (1 - smoothstep(body_r, body_r + 4, r))        # shadow at the body's foot
    skirt = np.stack([skirt_shade * contact] * 3, axis=-1) * np.array([1.0, 1.0, 1.06], np.float32)
    over(base, skirt, coverage(r - skirt_r, px))

    # Top face: black anodised metal, machined in rings, so the highlight runs as two lobes
    # toward and away from the light.
    lobes = np.abs(np.cos(phi - light)) ** 10
    top_shade = 0.055 + 0.16 * lobes * smoothstep(4, top_r, r) + 0.02 * facing
    top = np.stack([top_shade] * 3, axis=-1) * np.array([1.0, 1.0, 1.05], np.float32)

    # Chamfer between body edge and top face, where the grip ridges show.
    chamfer_t = np.clip((r - top_r) / (body_r - top_r), 0, 1)
    chamfer_light = 0.07 + 0.10 * facing * (1 - chamfer_t)
    # Thin bright edge where the top face meets the chamfer, lit side only.
    edge = np.clip(1 - np.abs(r - top_r) / 1.2, 0, 1) * np.clip(facing, 0, 1) * 0.35

    def knob_face(ridge, pick):
        """Chamfer, top face and edge over the base, for the pixels that pick selects."""
        canvas = base[pick].copy()
        chamfer = chamfer_light[pick] * (0.55 + 0.9 * ridge)
        over(canvas, np.stack([chamfer] * 3, axis=-1), coverage(r[pick] - body_r, px))
        over(canvas, top[pick], coverage(r[pick] - top_r, px))
        over(canvas, (0.75, 0.75, 0.78), edge[pick])
        return canvas

    # Only the ring of grip ridges and the pointer differ from frame to frame; the rest is drawn
    # once.
    still = knob_face(0.5, Ellipsis)
    ring = (r > top_r - 2) & (r < body_r + 2)
    ring_phi = phi[ring]
    white = (0.96, 0.96, 0.94)

    def pointer(canvas, ux, uy, r0, r1, half_width, strength):
        """A white line with rounded ends from radius r0 to r1, drawn within its bounding box."""
        margin = half_width + 2
        xs = (ux * r0, ux * r1)
        ys = (uy * r0, uy * r1)
        left = max(0, int((c + min(xs) - margin) * ss))
        right = min(size * ss, int((c + max(xs) + margin) * ss) + 1)
        top_row = max(0, int((c + min(ys) - margin) * ss))
        bottom = min(size * ss, int((c + max(ys) + margin) * ss) + 1)
        box = (slice(top_row, bottom), slice(left, right))
        d = segment_distance(dx[box], dy[box], xs[0], ys[0], xs[1], ys[1]) - half_width
        over(canvas[box], white, coverage(d, px) * strength)

    strip = np.zeros((size * KNOB_FRAMES, size, 4), np.float32)
    ridges = 48
    for frame in range(KNOB_FRAMES):
        theta = math.radians(knob_angle_deg(frame))
        canvas = still.copy()
        canvas[ring] = knob_face(0.5 + 0.5 * np.cos(ridges * (ring_phi - theta)), ring)
        ux, uy = math.sin(theta), -math.cos(theta)
        pointer(canvas, ux, uy, 15, top_r - 6, 2.6, 1.0)
        pointer(canvas, ux, uy, body_r + 3, skirt_r - 3, 2.0, 0.9)
        strip[frame * size:(frame + 1) * size] = reduce_box(canvas, ss)
    return palette(to_rgba_image(strip))


# ------------------------------------------------------------------ Bypass button

def push_button(lit):
    """236 x 236: a round push button in a chrome bezel; its face glows orange when lit."""
    ss = 3
    size = 236
    c = size / 2
    x, y = grid(size, size, ss)
    dx, dy = x - c, y - c
    r = np.hypot(dx, dy)
    phi = np.arctan2(dx, -dy)
    light = math.radians(-45)
    facing = np.cos(phi - light)
    px = 1.0 / ss
    bezel_r, gap_r, face_r = 112.0, 90.0, 82.0

    canvas = np.zeros((size * ss, size * ss, 4), np.float32)
    over(canvas, (0, 0, 0), 0.45 * (1 - smoothstep(bezel_r - 8, bezel_r + 4, np.hypot(dx - 2, dy - 5))))

    # Chrome bezel: a rounded ring with a brushed, two-lobed highlight.
    t = np.clip((r - gap_r) / (bezel_r - gap_r), 0, 1)
    dome = np.sin(t * math.pi)
    chrome = 0.42 + 0.22 * facing * (1 - dome) * np.sign(t - 0.5) * -1
    chrome += 0.30 * np.abs(np.cos(phi - light)) ** 6 * dome
    chrome = chrome * (0.85 + 0.15 * dome)
    over(canvas, np.stack([chrome, chrome, chrome * 1.03], axis=-1), coverage(r - bezel_r, px))

    # Dark gap the button sits in.
    over(canvas, (0.03, 0.03, 0.03), coverage(r - gap_r, px))

    # Face: a slightly domed lens.
    rn = np.clip(r / face_r, 0, 1)
    if lit:
        hot, edge = hex_rgb(0xFFC060), hex_rgb(0xE86A10)
        glow = 1 - rn ** 2.2
        face = edge + (hot - edge) * glow[..., None]
        face = face * (0.92 + 0.08 * facing[..., None] * rn[..., None])
    else:
        hot, edge = hex_rgb(0x4A2C1A), hex_rgb(0x1E130C)
        glow = 1 - rn ** 1.6
        face = edge + (hot - edge) * glow[..., None]
        face = face * (0.9 + 0.15 * facing[..., None] * rn[..., None])
    over(canvas, face, coverage(r - face_r, px))
    # Inner shadow at the rim of the lens.
    over(canvas, (0, 0, 0), coverage(r - face_r, px) * 0.45 * smoothstep(face_r - 10, face_r, r))
    # Specular reflection of the light, upper left.
    spec = np.hypot((dx + 26) / 38, (dy + 30) / 24)
    over(canvas, (1, 1, 1), (0.45 if lit else 0.22) * (1 - smoothstep(0.2, 1.0, spec)))
    return palette(to_rgba_image(reduce_box(canvas, ss)))


# ------------------------------------------------------------------ menu button

def menu_symbol(grey):
    """52 x 52 RGBA: three bars. The editor stretches it into 42 x 30, so the bars are drawn
    in that shape and squeezed into the square here."""
    ss = 8
    w, h = 42, 30
    x, y = grid(w, h, ss)
    canvas = np.zeros((h * ss, w * ss, 4), np.float32)
    for centre_y in (8.0, 15.0, 22.0):
        d = segment_distance(x, y, 9.5, centre_y, 32.5, centre_y) - 1.6
        over(canvas, (grey, grey, grey), coverage(d, 1.0 / ss))
    image = to_rgba_image(canvas)
    return image.resize((52, 52), Image.LANCZOS)


# ------------------------------------------------------------------ device screen

METER_LIT = ((60, 210, 120), (230, 200, 60), (235, 70, 60))   # green, yellow, red segments


def unlit_segment(seg):
    """A meter segment's colour while it is off: a dark tint of its lit colour."""
    lit = METER_LIT[0] if seg < 11 else METER_LIT[1] if seg < 14 else METER_LIT[2]
    return tuple(v // 6 + 8 for v in lit)


def screen_picture():
    """800 x 480 palette picture: the device's screen as a still picture (a reverb display). It is
    the same whatever the knobs, the link or the signal are, so it shows none of them: no values,
    no link status, no lit meter segments, only the display's fixed layout."""
    ss = 2
    w, h = SCREEN_PIC
    img = Image.new("RGB", (w * ss, h * ss), (6, 10, 14))
    d = ImageDraw.Draw(img)
    s = ss
    ink = (226, 236, 240)
    dim = (98, 120, 130)
    accent = (64, 200, 210)

    # Header: the product's name.
    d.rectangle((0, 0, w * s, 74 * s), fill=(14, 26, 34))
    draw_text(d, 400 * s, 37 * s, "QUOVANTERKLINSAR", font(FONT_BOLD, 26 * s), ink, tracking=0.08)
    d.rectangle((0, 74 * s, w * s, 77 * s), fill=(34, 64, 76))

    # Decay envelope: pre-delay, early reflections, exponential tail.
    gx0, gy0, gx1, gy1 = 40, 112, 560, 372
    for i in range(6):
        gx = gx0 + (gx1 - gx0) * i / 5
        d.line((gx * s, gy0 * s, gx * s, gy1 * s), fill=(22, 38, 46), width=2 * s)
    for i in range(5):
        gy = gy0 + (gy1 - gy0) * i / 4
        d.line((gx0 * s, gy * s, gx1 * s, gy * s), fill=(22, 38, 46), width=2 * s)
    points = []
    onset = gx0 + 60
    for step in range(0, 501):
        gx = onset + (gx1 - onset) * step / 500
        t = step / 500
        level = 0.92 * math.exp(-3.6 * t)
        points.append((gx * s, (gy1 - (gy1 - gy0) * level) * s))
    fill = [(onset * s, gy1 * s)] + points + [(gx1 * s, gy1 * s)]
    d.polygon(fill, fill=(18, 70, 80))
    d.line(points, fill=accent, width=4 * s, joint="curve")
    for offset, level in ((14, 0.55), (26, 0.72), (40, 0.48), (52, 0.62)):
        ex = (gx0 + offset) * s
        d.line((ex, gy1 * s, ex, (gy1 - (gy1 - gy0) * level) * s), fill=accent, width=5 * s)
    d.line((gx0 * s, gy1 * s, gx1 * s, gy1 * s), fill=dim, width=3 * s)
    small = font(FONT_BOLD, 20 * s)
    draw_text(d, (gx0 + 30) * s, 392 * s, "PRE", small, dim, tracking=0.08)
    draw_text(d, gx1 * s - 50 * s, 392 * s, "TAIL", small, dim, tracking=0.08)

    # Level meters, input and output, left and right: every segment unlit.
    seg_count, top, bottom = 16, 112, 372
    seg_h = (bottom - top) / seg_count
    for group, label in enumerate(("IN", "OUT")):
        for channel in range(2):
            left = 610 + group * 96 + channel * 36
            for seg in range(seg_count):
                seg_top = bottom - (seg + 1) * seg_h + 3
                d.rectangle((left * s, seg_top * s, (left + 28) * s, (seg_top + seg_h - 4) * s),
                            fill=unlit_segment(seg))
        draw_text(d, (610 + group * 96 + 32) * s, 392 * s, label, small, dim, tracking=0.08)

    d.rectangle((0, 418 * s, w * s, 421 * s), fill=(34, 64, 76))

    img = img.reduce(ss)
    return palette(img)


# ------------------------------------------------------------------ front panels

def panel_x(x):
    return x * SX


def panel_y(y):
    return (y - PANEL_TOP) * SY


def brushed_metal(colour, seed):
    """Anodised aluminium, brushed left to right, lit from above."""
    rng = np.random.default_rng(seed)
    noise = rng.standard_normal((PIC_H, PIC_W + 400)).astype(np.float32)
    # Long streaks: average along x with a running box of 300 pixels, a little along y.
    run = 300
    cumulative = np.cumsum(noise, axis=1)
    streaks = (cumulative[:, run:] - cumulative[:, :-run])[:, :PIC_W] / math.sqrt(run)
    streaks = (streaks + np.roll(streaks, 1, axis=0) + np.roll(streaks, -1, axis=0)) / 3
    fine = rng.standard_normal((PIC_H, PIC_W)).astype(np.float32)
    shade = 1 + 0.035 * streaks + 0.012 * fine
    ys = (np.arange(PIC_H, dtype=np.float32) + 0.5) / PIC_H
    shade *= (1.07 - 0.14 * ys)[:, None]
    rgb = shade[..., None] * colour[None, None, :]
    # Bevelled edges: bright along the top, dark along the bottom and the ends.
    yy = np.arange(PIC_H, dtype=np.float32)[:, None]
    xx = np.arange(PIC_W, dtype=np.float32)[None, :]
    top_edge = np.clip(1 - yy / 14, 0, 1)
    bottom_edge = np.clip(1 - (PIC_H - 1 - yy) / 16, 0, 1)
    side_edge = np.clip(1 - np.minimum(xx, PIC_W - 1 - xx) / 12, 0, 1)
    rgb = rgb + 0.22 * top_edge[..., None]
    rgb = rgb * (1 - 0.55 * bottom_edge[..., None]) * (1 - 0.35 * side_edge[..., None])
    return rgb


def blit_rgba(rgb, sprite, left, top):
    """Paints a straight-alpha float sprite (h, w, 4) onto rgb at integer pixel (left, top)."""
    h, w = sprite.shape[:2]
    region = rgb[top:top + h, left:left + w]
    a = sprite[..., 3:]
    region[...] = sprite[..., :3] * a + region * (1 - a)


def screw_sprite(radius_px, seed_angle):
    """A countersunk cross-head screw, seen straight on."""
    ss = 3
    size = int(radius_px * 2 + 8)
    x, y = grid(size, size, ss)
    c = size / 2
    dx, dy = x - c, y - c
    r = np.hypot(dx, dy)
    phi = np.arctan2(dx, -dy)
    facing = np.cos(phi - math.radians(-45))
    canvas = np.zeros((size * ss, size * ss, 4), np.float32)
    over(canvas, (0, 0, 0), 0.5 * coverage(r - radius_px - 1.5, 1.5))
    dome = 1 - (r / radius_px) ** 2
    metal = 0.55 + 0.25 * facing * (1 - dome) + 0.25 * np.abs(np.cos(phi + math.radians(45))) ** 8
    over(canvas, np.stack([metal * 0.97, metal, metal * 1.02], -1), coverage(r - radius_px, 1.0 / ss))
    a = math.radians(seed_angle)
    for angle in (a, a + math.pi / 2):
        ux, uy = math.cos(angle), math.sin(angle)
        slot = segment_distance(dx, dy, -ux * radius_px * 0.6, -uy * radius_px * 0.6,
                                ux * radius_px * 0.6, uy * radius_px * 0.6) - radius_px * 0.12
        over(canvas, (0.12, 0.12, 0.13), coverage(slot, 1.0 / ss))
    sprite = reduce_box(canvas, ss)
    alpha = sprite[..., 3:]
    sprite[..., :3] = np.where(alpha > 1e-6, sprite[..., :3] / np.maximum(alpha, 1e-6), 0)
    return sprite


def screen_window(rgb):
    """The black window the device's screen sits in, with a bevelled frame."""
    left, top, width, height = SCREEN_AREA
    scale = min(width / SCREEN_PIC[0], height / SCREEN_PIC[1])
    shown_w, shown_h = SCREEN_PIC[0] * scale, SCREEN_PIC[1] * scale
    cx, cy = left + width / 2, top + height / 2
    margin = 6
    x0, x1 = int(panel_x(cx - shown_w / 2 - margin - 4)), int(panel_x(cx + shown_w / 2 + margin + 4)) + 1
    y0, y1 = int(panel_y(cy - shown_h / 2 - margin - 4)), int(panel_y(cy + shown_h / 2 + margin + 4)) + 1
    ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32) + 0.5
    pcx, pcy = panel_x(cx), panel_y(cy)
    half_w, half_h = (shown_w / 2 + margin) * SX, (shown_h / 2 + margin) * SY
    region = rgb[y0:y1, x0:x1]
    outer = rounded_rect_distance(xs, ys, pcx, pcy, half_w, half_h, 4 * SX)
    # Bevel: a light lower edge and a shadowed upper edge read as a window cut into the panel.
    bevel = 6.0
    lower = np.clip((ys - pcy) / half_h, -1, 1)
    frame_colour = np.stack([0.05 + 0.10 * np.clip(lower, 0, 1)] * 3, -1)
    a = coverage(outer, 1.0)[..., None]
    region[...] = frame_colour * a + region * (1 - a)
    inner = rounded_rect_distance(xs, ys, pcx, pcy, half_w - bevel, half_h - bevel, 3 * SX)
    glass = 0.025 + 0.03 * np.clip(1 - (ys - (pcy - half_h)) / (2 * half_h), 0, 1)
    glass = np.stack([glass, glass * 1.1, glass * 1.25], -1)
    a = coverage(inner, 1.0)[..., None]
    region[...] = glass * a + region * (1 - a)


def power_switch(rgb, centre_x, centre_y):
    """A chrome toggle switch seen from the front: hex nut with its bat pointing up (on)."""
    ss = 3
    radius = 9.0 * SX
    size = int(radius * 4 + 40)          # room for the bat above the nut
    x, y = grid(size, size, ss)
    c = size / 2
    dx, dy = x - c, y - c
    r = np.hypot(dx, dy)
    phi = np.arctan2(dx, -dy)
    facing = np.cos(phi - math.radians(-45))
    canvas = np.zeros((size * ss, size * ss, 4), np.float32)
    over(canvas, (0, 0, 0), 0.45 * coverage(np.hypot(dx - 4, dy - 8) - radius, 10.0))
    # Hexagonal nut.
    hex_d = np.full_like(r, -1e9)
    for k in range(6):
        ang = math.radians(60 * k + 30)
        hex_d = np.maximum(hex_d, dx * math.cos(ang) + dy * math.sin(ang))
    hex_d = hex_d - radius * 0.95
    facet = 0.5 + 0.22 * np.cos(np.round((np.arctan2(dy, dx) - math.radians(30)) / (math.pi / 3)) * (math.pi / 3) + math.radians(135))
    over(canvas, np.stack([facet] * 3, -1), coverage(hex_d, 1.0 / ss))
    # Threaded bushing.
    bush = 0.35 + 0.25 * facing
    over(canvas, np.stack([bush] * 3, -1), coverage(r - radius * 0.55, 1.0 / ss))
    # The bat, pointing up: a tapered chrome lever in perspective.
    bat = segment_distance(dx, dy, 0, 0, 0, -radius * 1.5) - (radius * 0.22 + 0.06 * np.clip(-dy, 0, None))
    bat_shade = 0.55 + 0.35 * np.clip(1 - np.abs(dx + radius * 0.08) / (radius * 0.3), 0, 1)
    over(canvas, np.stack([bat_shade] * 3, -1), coverage(bat, 1.0 / ss))
    sprite = reduce_box(canvas, ss)
    alpha = sprite[..., 3:]
    sprite[..., :3] = np.where(alpha > 1e-6, sprite[..., :3] / np.maximum(alpha, 1e-6), 0)
    blit_rgba(rgb, sprite, int(panel_x(centre_x) - size / 2), int(panel_y(centre_y) - size / 2))


def power_lamp(rgb, centre_x, centre_y):
    """A lit red lamp in a black bezel."""
    ss = 3
    radius = 4.5 * SX
    size = int(radius * 2 + 80)
    x, y = grid(size, size, ss)
    c = size / 2
    dx, dy = x - c, y - c
    r = np.hypot(dx, dy)
    canvas = np.zeros((size * ss, size * ss, 4), np.float32)
    over(canvas, (1.0, 0.15, 0.1), 0.35 * (1 - smoothstep(radius, radius + 38, r)))      # glow
    over(canvas, (0.04, 0.04, 0.04), coverage(r - radius * 1.25, 1.0 / ss))            # bezel
    rn = np.clip(r / radius, 0, 1)
    lens = np.stack([1.0 - 0.25 * rn, 0.42 - 0.32 * rn, 0.3 - 0.25 * rn], -1)
    over(canvas, lens, coverage(r - radius, 1.0 / ss))
    spec = np.hypot((dx + radius * 0.35) / (radius * 0.35), (dy + radius * 0.4) / (radius * 0.25))
    over(canvas, (1, 1, 1), 0.6 * (1 - smoothstep(0.3, 1.0, spec)))
    sprite = reduce_box(canvas, ss)
    alpha = sprite[..., 3:]
    sprite[..., :3] = np.where(alpha > 1e-6, sprite[..., :3] / np.maximum(alpha, 1e-6), 0)
    blit_rgba(rgb, sprite, int(panel_x(centre_x) - size / 2), int(panel_y(centre_y) - size / 2))


def silk_screen():
    """The white print of the panel, as a coverage mask at the picture's size."""
    ss = 2
    mask = Image.new("L", (PIC_W * ss, PIC_H * ss), 0)
    d = ImageDraw.Draw(mask)

    def px(x, y):
        return panel_x(x) * ss, panel_y(y) * ss

    def tick(cx, cy, angle_deg, r0, r1, width):
        a = math.radians(angle_deg)
        ux, uy = math.sin(a), -math.cos(a)
        nx, ny = -uy, ux
        half = width / 2
        corners = [(cx + ux * r0 + nx * half, cy + uy * r0 + ny * half),
                   (cx + ux * r1 + nx * half, cy + uy * r1 + ny * half),
                   (cx + ux * r1 - nx * half, cy + uy * r1 - ny * half),
                   (cx + ux * r0 - nx * half, cy + uy * r0 - ny * half)]
        d.polygon([px(x, y) for x, y in corners], fill=255)

    numbers = font(FONT_REGULAR, 6.2 * SY * ss)
    label = font(FONT_BOLD, 7.4 * SY * ss)
    for name, cx, cy in KNOBS:
        for step in range(21):
            angle = knob_angle_deg(frame_for_fraction(step / 20))
            if step % 2 == 0:
                tick(cx, cy, angle, 31.5, 36.0, 1.3)
            else:
                tick(cx, cy, angle, 31.5, 34.0, 0.8)
        for value in range(11):
            a = math.radians(knob_angle_deg(frame_for_fraction(value / 10)))
            nx, ny = cx + math.sin(a) * 41.5, cy - math.cos(a) * 41.5
            draw_text(d, *px(nx, ny), str(value), numbers, 255)
        draw_text(d, *px(cx, cy + 45), name, label, 255, tracking=0.12)

    # Bypass/Mute under its button, with a ring printed around the button.
    bx, by = BYPASS_CENTRE
    d.ellipse((*px(bx - 32, by - 32), *px(bx + 32, by + 32)), outline=255, width=round(0.9 * SX * ss))
    draw_text(d, *px(bx, by + 45), "BYPASS / MUTE", label, 255, tracking=0.12)

    # Maker's wordmark and product name, right of the screen.
    bx, by = BRAND_CENTRE
    draw_text(d, *px(bx, by - 12), "VELMORA", font(FONT_BOLD, 17 * SY * ss), 255, tracking=0.22)
    d.rectangle((*px(bx - 60, by + 4.6), *px(bx + 60, by + 5.4)), fill=255)
    draw_text(d, *px(bx, by + 17), "QUOVANTERKLINSAR", font(FONT_BOLD, 6.6 * SY * ss), 255, tracking=0.2)

    # Power lamp and switch, below the Bypass button.
    draw_text(d, *px(LAMP_CENTRE[0], LAMP_CENTRE[1] + 24), "ON", label, 255, tracking=0.12)
    draw_text(d, *px(SWITCH_CENTRE[0], SWITCH_CENTRE[1] + 24), "POWER", label, 255, tracking=0.12)
    return np.asarray(mask.reduce(ss), np.float32) / 255


def front_panel(colour, seed):
    rgb = brushed_metal(colour, seed)
    ink = np.array([0.95, 0.96, 0.97], np.float32)
    mask = silk_screen()[..., None] * 0.96
    rgb = ink * mask + rgb * (1 - mask)
    screen_window(rgb)
    power_lamp(rgb, *LAMP_CENTRE)
    power_switch(rgb, *SWITCH_CENTRE)
    screw = screw_sprite(5.0 * SX, 20)
    for x, y in ((16, 52), (16, 232), (1124, 52), (1124, 232)):
        blit_rgba(rgb, screw, int(panel_x(x) - screw.shape[1] / 2), int(panel_y(y) - screw.shape[0] / 2))
    return to_rgb_image(rgb)


# ------------------------------------------------------------------ logo

LOGO_SIZE = (1200, 300)
LOGO_SHOWN = (200, 36)                    # the About window squeezes the logo into this box
LOGO_GROUND = 0x30514C                    # the About window's body colour


def logo():
    """1200 x 300 RGB: the maker's emblem and wordmark, drawn for the 200 x 36 box the About
    window stretches it into, then stretched back to the picture's proportions."""
    ss = 2
    w, h = LOGO_SHOWN[0] * 6, LOGO_SHOWN[1] * 6           # 1200 x 216: the shown shape
    img = Image.new("RGB", (w * ss, h * ss), tuple(int(v * 255) for v in hex_rgb(LOGO_GROUND)))
    d = ImageDraw.Draw(img)
    white = (255, 255, 255)
    # Emblem: a ring with a V of two strokes, like sound spreading from a point.
    ecx, ecy, er = 108 * ss, 108 * ss, 92 * ss
    d.ellipse((ecx - er, ecy - er, ecx + er, ecy + er), outline=white, width=12 * ss)
    stroke = 16 * ss
    d.line((ecx - 48 * ss, ecy - 42 * ss, ecx, ecy + 50 * ss, ecx + 48 * ss, ecy - 42 * ss),
           fill=white, width=stroke, joint="curve")
    draw_text(d, 700 * ss, 86 * ss, "VELMORA", font(FONT_BOLD, 92 * ss), white, tracking=0.2)
    draw_text(d, 700 * ss, 176 * ss, "AUDIO", font(FONT_REGULAR, 32 * ss), white, tracking=0.9)
    img = img.reduce(ss)
    return img.resize(LOGO_SIZE, Image.LANCZOS)


# ------------------------------------------------------------------ main

BLUE = hex_rgb(0x23528F)
GREEN = hex_rgb(0x2A6B4C)


# Every picture: file name and how its bytes are made.
PICTURES = {
    "Potiv2.png": lambda: png_bytes(knob_filmstrip()),
    "KnobOn.png": lambda: png_bytes(push_button(lit=True)),
    "KnobOff.png": lambda: png_bytes(push_button(lit=False)),
    "Menu.png": lambda: png_bytes(menu_symbol(0.86)),
    "Menu_Down.png": lambda: png_bytes(menu_symbol(0.52)),
    "Meter1_QVK.png": lambda: png_bytes(screen_picture()),
    "QVK_Background_Blue.jpg": lambda: jpeg_bytes(front_panel(BLUE, 1)),
    "QVK_Background_Green.jpg": lambda: jpeg_bytes(front_panel(GREEN, 2)),
    "logo.png": lambda: png_bytes(logo()),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(REPO, "resources"))
    parser.add_argument("names", nargs="*", choices=[[]] + list(PICTURES),
                        help="only these pictures (default: all)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in args.names or PICTURES:
        data = PICTURES[name]()
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
