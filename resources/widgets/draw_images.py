#!/usr/bin/env python3
"""Draws the widgets' images (1x and @2x PNGs) from simple shapes: round-capped strokes and a
fading ring. Run it from this folder; it needs nothing beyond the Python standard library."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import supersample  # noqa: E402
from supersample import segment_distance  # noqa: E402


def strokes(segments, width, colour):
    def shade(x, y):
        d = min(segment_distance(x, y, *s) for s in segments)
        return colour if d <= width / 2 else None
    return shade


def spinner(size, colour):
    c = size / 2
    outer, inner = size / 2 - 1, size / 2 - 7

    def shade(x, y):
        r = math.hypot(x - c, y - c)
        if not inner <= r <= outer:
            # Round head at the start of the arc (angle 0, pointing right).
            hx, hy = c + (inner + outer) / 2, c
            return colour + (1.0,) if math.hypot(x - hx, y - hy) <= (outer - inner) / 2 else None
        angle = (math.atan2(y - c, x - c)) % (2 * math.pi)
        # The tail fades out clockwise behind the head over three quarters of a turn.
        fade = 1.0 - angle / (1.5 * math.pi)
        return colour + (fade,) if fade > 0 else None
    return shade


THEME = (0x6F, 0x85, 0xFF)
GREY = (0x66, 0x66, 0x66)

IMAGES = {
    # name: (logical size, shader)
    "chevron_left": (14, strokes([(9, 2.5, 4.5, 7), (4.5, 7, 9, 11.5)], 1.8, GREY + (1.0,))),
    "chevron_right": (14, strokes([(5, 2.5, 9.5, 7), (9.5, 7, 5, 11.5)], 1.8, GREY + (1.0,))),
    "close": (12, strokes([(2, 2, 10, 10), (10, 2, 2, 10)], 1.6, GREY + (1.0,))),
    "spinner": (48, spinner(48, THEME)),
}

if __name__ == "__main__":
    for name, (size, shade) in IMAGES.items():
        supersample.save(name, size, shade)
