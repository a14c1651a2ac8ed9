"""Shared drawing for the image scripts: a shader (x, y) -> (r, g, b, a) or None, in logical
units with y down, is sampled SAMPLES x SAMPLES times per pixel and written as a PNG at 1x and
@2x. Standard library only."""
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
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def render(size, scale, shade):
    """The size x size logical square at `scale`: (pixels per side, RGBA bytes)."""
    n = size * scale
    pixels = bytearray(n * n * 4)
    for py in range(n):
        for px in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = shade((px + (sx + 0.5) / SAMPLES) / scale,
                                   (py + (sy + 0.5) / SAMPLES) / scale)
                    if colour:
                        r, g, b, a = colour
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
            alpha = acc[3] / (SAMPLES * SAMPLES)
            i = (py * n + px) * 4
            if alpha > 0:
                pixels[i:i + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                         round(acc[2] / acc[3]), round(alpha * 255)])
    return n, pixels


def save(name, size, shade):
    """Writes name.png and name@2x.png into the current folder."""
    for scale, suffix in ((1, ""), (2, "@2x")):
        n, pixels = render(size, scale, shade)
        png(f"{name}{suffix}.png", n, n, pixels)
