#!/usr/bin/env python3
"""Draws the application logo, apps/desktop/dist/logo.png: 1254 x 1254 RGBA.

Run once by hand when the logo changes; the PNG is kept in the tree. Large flat areas keep it
small; unfiltered rows compress best here, since deflate finds the long runs of equal pixels
itself (the Up and Sub filters came out larger).

    python3 tools/make_logo.py apps/desktop/dist/logo.png
"""
import math
import struct
import sys
import zlib

SIZE = 1254
CENTER = (SIZE - 1) / 2
RING = (0x5B, 0x8C, 0xFF)  # accent blue on the dark theme
CORE = (0xE6, 0xED, 0xF7)
RING_OUTER, RING_INNER = 560.0, 410.0
CORE_RADIUS = 190.0
MOON = (CENTER + 395.0, CENTER - 395.0, 95.0)  # a small body on the ring's orbit


def coverage(distance_inside):
    """Analytic anti-aliasing: the share of a pixel covered by an edge this far inside."""
    return min(1.0, max(0.0, distance_inside + 0.5))


def pixel(x, y):
    dx, dy = x - CENTER, y - CENTER
    r = math.hypot(dx, dy)
    ring = min(coverage(RING_OUTER - r), coverage(r - RING_INNER))
    core = coverage(CORE_RADIUS - r)
    mx, my, mr = MOON
    moon = coverage(mr - math.hypot(x - mx, y - my))
    # The moon sits on the ring in the core's colour, with a dark gap cut around it.
    gap = coverage(mr + 28.0 - math.hypot(x - mx, y - my))
    ring *= 1.0 - gap
    layers = [(RING, ring), (CORE, max(core, moon))]
    alpha = 0.0
    rgb = [0.0, 0.0, 0.0]
    for colour, a in layers:  # "over" compositing, premultiplied
        if a <= 0.0:
            continue
        for i in range(3):
            rgb[i] = colour[i] * a + rgb[i] * (1.0 - a)
        alpha = a + alpha * (1.0 - a)
    if alpha <= 0.0:
        return (0, 0, 0, 0)
    return tuple(round(c / alpha) for c in rgb) + (round(alpha * 255),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(out_path):
    rows = []
    for y in range(SIZE):
        row = bytearray(b"\x00")  # filter type None
        for x in range(SIZE):
            row.extend(pixel(x, y))
        rows.append(bytes(row))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out_path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
