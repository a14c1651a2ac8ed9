#!/usr/bin/env python3
"""Draws the shell's images (1x and @2x PNGs): the home window's tab, refresh, team, account and
settings buttons, the settings pop menu's row icons and the status item's icon. Each image is a
few strokes, arcs and discs in a square of logical units. Run it from this folder; it needs
nothing beyond the Python standard library."""
import math

import supersample
from supersample import segment_distance

SELECTED = (0x6F, 0x85, 0xFF, 1.0)
NORMAL = (0x9A, 0x9D, 0xB0, 1.0)
MENU = (0x55, 0x5A, 0x6E, 1.0)
QUIT = (0xE5, 0x4D, 0x42, 1.0)


# Shapes: functions (x, y) -> inside, in logical units with y down.
def line(ax, ay, bx, by, w):
    return lambda x, y: segment_distance(x, y, ax, ay, bx, by) <= w / 2


def polyline(points, w):
    parts = [line(*points[i], *points[i + 1], w) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def arc(cx, cy, r, w, start=0.0, end=360.0):
    """Stroke of a circle's arc, angles in degrees clockwise from 3 o'clock, round caps."""
    a0, a1 = math.radians(start), math.radians(end)
    caps = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) <= w / 2:
            a = math.atan2(y - cy, x - cx) % (2 * math.pi)
            lo, hi = a0 % (2 * math.pi), (a1 - a0)
            if hi >= 2 * math.pi or (a - lo) % (2 * math.pi) <= hi:
                return True
        return any(math.hypot(x - px, y - py) <= w / 2 for px, py in caps)
    return inside


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def rounded_box(x0, y0, x1, y1, r, w):
    """Outline of a rounded rectangle."""
    def inside(x, y):
        qx = max(x0 + r - x, 0, x - (x1 - r))
        qy = max(y0 + r - y, 0, y - (y1 - r))
        d = math.hypot(qx, qy) - r
        if qx == 0 and qy == 0:
            d = -min(x - x0, x1 - x, y - y0, y1 - y)
        return abs(d) <= w / 2
    return inside


def filled_rounded_box(x0, y0, x1, y1, r):
    def inside(x, y):
        qx = max(x0 + r - x, 0, x - (x1 - r))
        qy = max(y0 + r - y, 0, y - (y1 - r))
        return x0 <= x <= x1 and y0 <= y <= y1 and math.hypot(qx, qy) <= r
    return inside


def layer(shapes, colour):
    return lambda x, y: colour if any(s(x, y) for s in shapes) else None


def layers(*stack):
    """A shader from (shape list, colour) layers: the last layer covering a point wins."""
    def shade(x, y):
        colour = None
        for lay in stack:
            c = lay(x, y)
            if c is not None:
                colour = c
        return colour
    return shade


def save(name, size, stack):
    supersample.save(name, size, layers(*stack))


# The home window's buttons: 24 units.
def common(c):  # a page with lines
    return [layer([rounded_box(5, 3, 19, 21, 2.5, 1.8), line(8.5, 8.5, 15.5, 8.5, 1.8),
                   line(8.5, 12.5, 15.5, 12.5, 1.8), line(8.5, 16.5, 12.5, 16.5, 1.8)], c)]


def todo(c):  # a box with a tick
    return [layer([rounded_box(4, 4, 20, 20, 3, 1.8),
                   polyline([(8, 12.5), (11, 15.5), (16.5, 9)], 2.0)], c)]


def timeline(c):  # a clock
    return [layer([arc(12, 12, 8, 1.8), polyline([(12, 7.5), (12, 12), (15.5, 14)], 1.8)], c)]


def remind(c):  # a bell
    bell = polyline([(6, 17), (7.5, 15), (7.5, 10.5)], 1.8)
    bell2 = polyline([(18, 17), (16.5, 15), (16.5, 10.5)], 1.8)
    return [layer([arc(12, 10.5, 4.5, 1.8, 180, 360), bell, bell2, line(6, 17, 18, 17, 1.8),
                   arc(12, 19, 2, 1.6, 0, 180), disc(12, 4.8, 1.1)], c)]


def refresh(c):  # a circular arrow, turning clockwise
    end = math.radians(300)
    ex, ey = 12 + 7 * math.cos(end), 12 + 7 * math.sin(end)
    tx, ty = -math.sin(end), math.cos(end)  # direction of travel at the end
    wings = []
    for turn in (math.radians(40), math.radians(-40)):
        bx = -tx * math.cos(turn) + ty * math.sin(turn)
        by = -tx * math.sin(turn) - ty * math.cos(turn)
        wings.append(line(ex + 1.2 * tx, ey + 1.2 * ty, ex + 1.2 * tx + 4 * bx,
                          ey + 1.2 * ty + 4 * by, 1.9))
    return [layer([arc(12, 12, 7, 1.9, 20, 300)] + wings, c)]


def team(c):  # two people
    return [layer([arc(9.5, 9, 3, 1.7), arc(9.5, 21, 6, 1.7, 200, 340),
                   arc(16.5, 8, 2.6, 1.6), arc(16.5, 19, 5, 1.6, 250, 340)], c)]


def person(c, cx=12.0):
    return [layer([arc(cx, 8.5, 3.8, 1.8), arc(cx, 22, 7.5, 1.8, 200, 340)], c)]


def setting(c):  # a gear
    teeth = [line(12 + 7 * math.cos(math.radians(a)), 12 + 7 * math.sin(math.radians(a)),
                  12 + 9.2 * math.cos(math.radians(a)), 12 + 9.2 * math.sin(math.radians(a)), 2.6)
             for a in range(0, 360, 45)]
    return [layer([arc(12, 12, 6, 1.9), arc(12, 12, 2.4, 1.7)] + teeth, c)]


def share(c):  # three connected dots
    return [layer([disc(17, 6, 2.4), disc(7, 12, 2.4), disc(17, 18, 2.4),
                   line(7, 12, 17, 6, 1.6), line(7, 12, 17, 18, 1.6)], c)]


def contact(c):  # "i" in a circle
    return [layer([arc(12, 12, 8.5, 1.8), line(12, 11, 12, 16.5, 2.0), disc(12, 7.8, 1.3)], c)]


def recyclebin(c):  # a bin
    return [layer([line(5, 7, 19, 7, 1.8), polyline([(9.5, 7), (10, 4.5), (14, 4.5), (14.5, 7)], 1.6),
                   polyline([(7, 7), (8, 20), (16, 20), (17, 7)], 1.8),
                   line(10.5, 10.5, 10.8, 16.5, 1.5), line(13.5, 10.5, 13.2, 16.5, 1.5)], c)]


def quit_icon(c):  # a power symbol
    return [layer([arc(12, 13, 7, 1.9, 300, 600), line(12, 3.5, 12, 11, 1.9)], c)]


def status_item():  # a note page on a rounded square
    white = (255, 255, 255, 1.0)
    return [layer([filled_rounded_box(2, 2, 22, 22, 5)], SELECTED),
            layer([line(7, 8, 17, 8, 2.0), line(7, 12, 17, 12, 2.0), line(7, 16, 13, 16, 2.0)],
                  white)]


if __name__ == "__main__":
    for name, draw in (("home_common", common), ("home_todo", todo),
                       ("home_timeline", timeline), ("home_remind", remind)):
        save(f"{name}_sel", 24, draw(SELECTED))
        save(f"{name}_nor", 24, draw(NORMAL))
    save("home_refresh", 24, refresh(NORMAL))
    save("home_team", 24, team(NORMAL))
    save("home_mine", 24, person(NORMAL))
    save("home_setting", 24, setting(NORMAL))
    save("mine_account", 24, person(MENU))
    save("mine_share", 24, share(MENU))
    save("mine_contact", 24, contact(MENU))
    save("mine_recyclebin", 24, recyclebin(MENU))
    save("pallet_quit", 24, quit_icon(QUIT))
    save("icon_statusItem", 24, status_item())
