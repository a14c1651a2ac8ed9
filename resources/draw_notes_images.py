#!/usr/bin/env python3
"""Draws the note screens' images (1x and @2x PNGs): the icons of the row menu's folder submenu,
a folder for each folder and a note page for "无" (no folder). Run it from this folder; it needs
nothing beyond the Python standard library."""
from draw_shell_images import MENU, layer, line, polyline, rounded_box, save


# The folder submenu's entries: 16 units, strokes in the menu's text colour.
def folder(c):  # a folder with its tab
    return [layer([rounded_box(1.8, 5.0, 14.2, 13.6, 1.6, 1.3),
                   polyline([(2.4, 5.0), (2.4, 3.0), (6.0, 3.0), (7.4, 5.0)], 1.3)], c)]


def note(c):  # a page with lines
    return [layer([rounded_box(3.2, 1.8, 12.8, 14.2, 1.6, 1.3), line(5.8, 5.6, 10.2, 5.6, 1.2),
                   line(5.8, 8.2, 10.2, 8.2, 1.2), line(5.8, 10.8, 8.6, 10.8, 1.2)], c)]


if __name__ == "__main__":
    save("drawer_subfile", 16, folder(MENU))
    save("drawer_note_16", 16, note(MENU))
