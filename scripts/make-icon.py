#!/usr/bin/env python3
"""Draws the window icon, resources/Korvane.png (256 x 256, RGBA).

A dark rounded tile with a terminal prompt and three status lamps. Plain
Python (zlib only) so that it runs anywhere; each pixel is supersampled 4 x 4
for smooth edges. Run it again only to change the design.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 256
SS = 4  # samples per axis per pixel


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def colour_at(x, y):
    """RGBA of one sample point, painter's order: last hit wins."""
    if not rounded_rect(x, y, 8, 8, 248, 248, 44):
        return (0, 0, 0, 0)
    # Tile: a gentle top-to-bottom gradient.
    t = (y - 8) / 240
    c = (int(38 - 14 * t), int(46 - 16 * t), int(62 - 20 * t), 255)
    # Screen inset.
    if rounded_rect(x, y, 30, 64, 226, 226, 18):
        c = (14, 18, 24, 255)
    # Status lamps along the top edge.
    for i, lamp in enumerate([(232, 93, 83), (240, 190, 70), (90, 210, 120)]):
        if (x - (52 + 30 * i)) ** 2 + (y - 38) ** 2 <= 10 * 10:
            c = lamp + (255,)
    # Prompt chevron and cursor.
    green = (90, 230, 140, 255)
    if segment(x, y, 62, 104, 112, 145, 11) or segment(x, y, 112, 145, 62, 186, 11):
        c = green
    if rounded_rect(x, y, 128, 176, 192, 196, 6):
        c = green
    return c


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = colour_at(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (SS * SS)
            if acc[3]:
                row += bytes(round(acc[i] / acc[3]) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(alpha))
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw, width=SIZE, height=SIZE):
    """An RGBA PNG file from rows that each start with filter byte 0."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "resources" / "Korvane.png"
    out.write_bytes(png(render()))


if __name__ == "__main__":
    main()
