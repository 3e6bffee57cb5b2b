#!/usr/bin/env python3
"""Draws the bundle icons and the three tray status icons into icons/.

Standard library only, so the pictures can be redrawn anywhere with the same bytes:
    python3 tools/draw_icons.py [out_dir]
Shapes are described in unit coordinates (0..1 across the image) and rendered with
supersampling for smooth edges.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SUPERSAMPLE = 6

GREEN = (22, 163, 74)
DARK_GREEN = (21, 128, 61)
WHITE = (255, 255, 255)
# The tray images: a white glyph in a dark outline reads on a light panel by its outline and on a
# dark one by its glyph; the level's badge adds its colour on top of its shape.
OUTLINE = (24, 24, 27)
AMBER = (217, 119, 6)
RED = (220, 38, 38)


# --- shapes: each is a predicate inside(x, y) over unit coordinates -------------------------

def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return x0 <= x <= x1 and y0 <= y <= y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def square_outline(x0, y0, size, stroke):
    def inside(x, y):
        if not (x0 <= x <= x0 + size and y0 <= y <= y0 + size):
            return False
        return not (x0 + stroke < x < x0 + size - stroke and y0 + stroke < y < y0 + size - stroke)
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polyline(points, width):
    """A stroked path with round caps and joins."""
    half = width / 2
    segments = list(zip(points, points[1:]))

    def inside(x, y):
        for (ax, ay), (bx, by) in segments:
            dx, dy = bx - ax, by - ay
            t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
            t = min(max(t, 0.0), 1.0)
            px, py = ax + t * dx, ay + t * dy
            if (x - px) ** 2 + (y - py) ** 2 <= half * half:
                return True
        return False
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# --- rendering -------------------------------------------------------------------------------

def render(size, layers):
    """layers: list of (shape, rgb); painted in order with straight-alpha 'over'."""
    px = bytearray(size * size * 4)
    n = SUPERSAMPLE
    step = 1.0 / (size * n)
    for j in range(size):
        for i in range(size):
            r = g = b = a = 0.0
            for shape, rgb in layers:
                hits = 0
                for sj in range(n):
                    y = (j * n + sj + 0.5) * step
                    for si in range(n):
                        if shape((i * n + si + 0.5) * step, y):
                            hits += 1
                if not hits:
                    continue
                cov = hits / (n * n)
                out_a = cov + a * (1 - cov)
                r = (rgb[0] * cov + r * a * (1 - cov)) / out_a
                g = (rgb[1] * cov + g * a * (1 - cov)) / out_a
                b = (rgb[2] * cov + b * a * (1 - cov)) / out_a
                a = out_a
            o = (j * size + i) * 4
            if a > 0:
                px[o:o + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
    return bytes(px)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes); PNG-compressed entries."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + directory + b"".join(data for _, data in images)


def icns(entries):
    """entries: list of (four-character type, png bytes)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


# --- pictures --------------------------------------------------------------------------------

def three_squares(x0, y0, size, gap, stroke):
    """Three square outlines in an L: top left, top right and bottom left."""
    far = x0 + size + gap
    return union(square_outline(x0, y0, size, stroke),
                 square_outline(far, y0, size, stroke),
                 square_outline(x0, y0 + size + gap, size, stroke))


def tray_layers(mark):
    # On the 32-pixel grid: three white tiles of 11 pixels, 2 apart, with 1.5 pixels of outline;
    # the level's badge, 15 across with the same outline, where the fourth tile would be.
    px = 1 / 32
    edge = 1.5 * px

    def tiles(grow):
        def tile(x0, y0):
            return rounded_rect(x0 - grow, y0 - grow, x0 + 11 * px + grow, y0 + 11 * px + grow, 2 * px + grow)
        return union(tile(2 * px, 2 * px), tile(15 * px, 2 * px), tile(2 * px, 15 * px))

    cx = cy = 23 * px
    badge_r = 7.5 * px
    marks = {
        "ok": lambda w: polyline([(cx - 4 * px, cy + 0.3 * px), (cx - 1.2 * px, cy + 3.2 * px),
                                  (cx + 4.2 * px, cy - 3 * px)], w),
        "warning": lambda w: union(polyline([(cx, cy - 4.5 * px), (cx, cy + 1 * px)], w),
                                   circle(cx, cy + 4.2 * px, w * 0.6)),
        "critical": lambda w: union(polyline([(cx - 3.4 * px, cy - 3.4 * px), (cx + 3.4 * px, cy + 3.4 * px)], w),
                                    polyline([(cx + 3.4 * px, cy - 3.4 * px), (cx - 3.4 * px, cy + 3.4 * px)], w)),
    }
    fill = {"ok": GREEN, "warning": AMBER, "critical": RED}[mark]
    # The warning's amber is light: its mark is drawn dark, as warning signs are.
    ink = OUTLINE if mark == "warning" else WHITE
    return [
        (tiles(edge), OUTLINE),
        (tiles(0), WHITE),
        (circle(cx, cy, badge_r + edge), OUTLINE),
        (circle(cx, cy, badge_r), fill),
        (marks[mark](2.6 * px), ink),
    ]


def app_layers():
    return [
        (rounded_rect(0.03, 0.03, 0.97, 0.97, 0.21), GREEN),
        (three_squares(0.17, 0.17, 0.2, 0.06, 0.055), WHITE),
        (circle(0.70, 0.70, 0.235), DARK_GREEN),
        (circle(0.70, 0.70, 0.2), WHITE),
        (polyline([(0.60, 0.70), (0.67, 0.77), (0.80, 0.62)], 0.065), GREEN),
    ]


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(parents=True, exist_ok=True)
    for mark in ("ok", "warning", "critical"):
        (out / f"tray-{mark}.png").write_bytes(png(32, render(32, tray_layers(mark))))
    app = {size: png(size, render(size, app_layers())) for size in (32, 128, 256)}
    (out / "32x32.png").write_bytes(app[32])
    (out / "128x128.png").write_bytes(app[128])
    (out / "128x128@2x.png").write_bytes(app[256])
    (out / "icon.ico").write_bytes(ico([(32, app[32]), (128, app[128]), (256, app[256])]))
    (out / "icon.icns").write_bytes(icns([(b"icp5", app[32]), (b"ic07", app[128]), (b"ic08", app[256]),
                                          (b"ic13", app[256])]))


if __name__ == "__main__":
    main()
