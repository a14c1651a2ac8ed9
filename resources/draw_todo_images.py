#!/usr/bin/env python3
"""Draws the to-do screen's images (1x and @2x PNGs): the item check button in its three states
(open, done, given up) and the icons of the four smart lists. Run it from this folder; it needs
nothing beyond the Python standard library."""
from draw_shell_images import arc, disc, layer, line, polyline, rounded_box, save

THEME = (0x6F, 0x85, 0xFF, 1.0)
OPEN = (0xB4, 0xB8, 0xC6, 1.0)
WAIVED = (0xC8, 0xCA, 0xD2, 1.0)
WHITE = (255, 255, 255, 1.0)
TODAY = (0x6F, 0x85, 0xFF, 1.0)
FUTURE = (0x3C, 0xB3, 0x71, 1.0)
EXPIRED = (0xE5, 0x6B, 0x4D, 1.0)
DONE = (0x9A, 0x9D, 0xB0, 1.0)


# The check button: 20 units.
def undone():
    return [layer([arc(10, 10, 7.5, 1.6)], OPEN)]


def done():
    return [layer([disc(10, 10, 8.3)], THEME),
            layer([polyline([(6.0, 10.2), (8.8, 13.0), (14.2, 7.4)], 1.8)], WHITE)]


def done_waive():  # given up: a struck-through disc
    return [layer([disc(10, 10, 8.3)], WAIVED), layer([line(6.2, 10, 13.8, 10, 1.8)], WHITE)]


# The smart lists: 18 units.
def calendar(c, mark):
    return [layer([rounded_box(2.5, 3.5, 15.5, 15.5, 2.2, 1.5), line(2.5, 7, 15.5, 7, 1.5),
                   line(6, 2, 6, 5, 1.5), line(12, 2, 12, 5, 1.5)] + mark, c)]


def today(c):
    return calendar(c, [disc(9, 11.3, 1.9)])


def future(c):
    return calendar(c, [polyline([(6.5, 11.3), (11.5, 11.3)], 1.4),
                        polyline([(9.6, 9.4), (11.6, 11.3), (9.6, 13.2)], 1.4)])


def expired(c):  # a clock
    return [layer([arc(9, 9, 6.8, 1.5), polyline([(9, 5.3), (9, 9.2), (11.8, 10.8)], 1.5)], c)]


def finished(c):  # a box with a tick
    return [layer([rounded_box(2.5, 2.5, 15.5, 15.5, 2.5, 1.5),
                   polyline([(5.6, 9.2), (8.0, 11.6), (12.6, 6.6)], 1.6)], c)]


if __name__ == "__main__":
    save("todo_undone", 20, undone())
    save("todo_done", 20, done())
    save("todo_done_waive", 20, done_waive())
    save("todo_list_today", 18, today(TODAY))
    save("todo_list_future", 18, future(FUTURE))
    save("todo_list_expired", 18, expired(EXPIRED))
    save("todo_list_done", 18, finished(DONE))
