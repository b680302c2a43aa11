#!/usr/bin/env python3
"""Draws the dark theme's combo-box and spin-box arrows into resources/.

Qt 6.4 fills a style sheet's zero-size border triangle as a rectangle, so the
sheet names these images instead. Each is the triangle the border trick was
meant to give: white at the sheet's arrow strength (alpha 0.40), and a
disabled copy at alpha 0.15. Plain Python (zlib only); each pixel is
supersampled 8 x 8 for smooth edges. Run it again only to change the design.
"""
import importlib.util
import sys
from pathlib import Path

# The PNG writer of the icon script.
_spec = importlib.util.spec_from_file_location("make_icon", Path(__file__).with_name("make-icon.py"))
make_icon = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_icon)

SS = 8  # samples per axis per pixel
ALPHA = {"": 0.40, "-disabled": 0.15}

# name: width, height, triangle corners (in pixels)
ARROWS = {
    "arrow-down": (8, 5, [(0, 0), (8, 0), (4, 5)]),
    "arrow-up-small": (6, 4, [(0, 4), (6, 4), (3, 0)]),
    "arrow-down-small": (6, 4, [(0, 0), (6, 0), (3, 4)]),
}


def inside(x, y, corners):
    signs = []
    for i in range(3):
        (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 3]
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax) >= 0)
    return all(signs) or not any(signs)


def render(width, height, corners, alpha):
    rows = []
    for py in range(height):
        row = bytearray([0])  # filter type: none
        for px in range(width):
            hits = sum(inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS, corners)
                       for sy in range(SS) for sx in range(SS))
            row += bytes((255, 255, 255, round(255 * alpha * hits / (SS * SS))))
        rows.append(bytes(row))
    return b"".join(rows)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "resources"
    for name, (width, height, corners) in ARROWS.items():
        for suffix, alpha in ALPHA.items():
            raw = render(width, height, corners, alpha)
            (out / (name + suffix + ".png")).write_bytes(make_icon.png(raw, width, height))


if __name__ == "__main__":
    main()
