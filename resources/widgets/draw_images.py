#!/usr/bin/env python3
"""Draws the widgets' images (1x and @2x PNGs) from simple shapes: round-capped strokes and a
fading ring. Run it from this folder; it needs nothing beyond the Python standard library."""
import math
import struct
import zlib

SAMPLES = 4  # per axis, for smooth edges


def png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def render(size, scale, coverage_and_colour):
    """coverage_and_colour(x, y) in logical units -> (inside: bool, (r, g, b, a))."""
    n = size * scale
    pixels = bytearray(n * n * 4)
    for py in range(n):
        for px in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / scale
                    y = (py + (sy + 0.5) / SAMPLES) / scale
                    inside, (r, g, b, a) = coverage_and_colour(x, y)
                    if inside:
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
            total = SAMPLES * SAMPLES
            alpha = acc[3] / total
            i = (py * n + px) * 4
            if alpha > 0:
                pixels[i:i + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                         round(acc[2] / acc[3]), round(alpha * 255)])
    return n, pixels


def strokes(segments, width, colour):
    def shade(x, y):
        d = min(segment_distance(x, y, *s) for s in segments)
        return d <= width / 2, colour
    return shade


def spinner(size, colour):
    c = size / 2
    outer, inner = size / 2 - 1, size / 2 - 7

    def shade(x, y):
        r = math.hypot(x - c, y - c)
        if not inner <= r <= outer:
            # Round head at the start of the arc (angle 0, pointing right).
            hx, hy = c + (inner + outer) / 2, c
            return math.hypot(x - hx, y - hy) <= (outer - inner) / 2, colour + (1.0,)
        angle = (math.atan2(y - c, x - c)) % (2 * math.pi)
        # The tail fades out clockwise behind the head over three quarters of a turn.
        fade = 1.0 - angle / (1.5 * math.pi)
        return fade > 0, colour + (max(fade, 0.0),)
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
        for scale, suffix in ((1, ""), (2, "@2x")):
            n, pixels = render(size, scale, shade)
            png(f"{name}{suffix}.png", n, n, pixels)
