#!/usr/bin/env python3
"""Draws the shell's images (1x and @2x PNGs) into the resources folder: the tray icon
"icon_statusItem", a note sheet with a folded corner and three lines. Run it from this folder;
it reuses the drawing helpers of ../widgets/draw_images.py (standard library only)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "widgets"))
from draw_images import png, render, segment_distance  # noqa: E402

INK = (0x33, 0x33, 0x33)


def status_item(x, y):
    # Sheet outline 3..15 x 2..16 with the top-right corner cut at 12..15.
    left, top, right, bottom, fold = 3.5, 2.5, 14.5, 15.5, 3.5
    outline = [(left, top, right - fold, top), (right - fold, top, right, top + fold),
               (right, top + fold, right, bottom), (right, bottom, left, bottom),
               (left, bottom, left, top), (right - fold, top, right - fold, top + fold),
               (right - fold, top + fold, right, top + fold)]
    lines = [(6, 7.5, 10, 7.5), (6, 10, 12, 10), (6, 12.5, 12, 12.5)]
    d = min(segment_distance(x, y, *s) for s in outline + lines)
    return d <= 0.6, INK + (1.0,)


IMAGES = {"icon_statusItem": (18, status_item)}

if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    for name, (size, shade) in IMAGES.items():
        for scale, suffix in ((1, ""), (2, "@2x")):
            n, pixels = render(size, scale, shade)
            png(os.path.join(out, f"{name}{suffix}.png"), n, n, pixels)
