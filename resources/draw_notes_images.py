#!/usr/bin/env python3
"""Draws the note screens' images (1x and @2x PNGs): the icons of the row menu's folder submenu,
a folder for each folder and a note page for "无" (no folder), and the lock cover's picture of
each theme in theme.json ("icon_lockBg_<theme>"). Run it from this folder; it needs nothing
beyond the Python standard library."""
import json
import sys

from draw_shell_images import MENU, arc, disc, filled_rounded_box, layer, line, polyline, rounded_box, save


# The folder submenu's entries: 16 units, strokes in the menu's text colour.
def folder(c):  # a folder with its tab
    return [layer([rounded_box(1.8, 5.0, 14.2, 13.6, 1.6, 1.3),
                   polyline([(2.4, 5.0), (2.4, 3.0), (6.0, 3.0), (7.4, 5.0)], 1.3)], c)]


def note(c):  # a page with lines
    return [layer([rounded_box(3.2, 1.8, 12.8, 14.2, 1.6, 1.3), line(5.8, 5.6, 10.2, 5.6, 1.2),
                   line(5.8, 8.2, 10.2, 8.2, 1.2), line(5.8, 10.8, 8.6, 10.8, 1.2)], c)]


# The lock cover's picture: 96 units, drawn over the theme's background colour above the
# password field. A disc in the theme's navigation colour holds a padlock in its selection
# colour, the keyhole cut out in the disc's colour.
LOCK_SIZE = 96


def rgb(hex_colour):
    value = hex_colour.lstrip("#")
    return (int(value[0:2], 16), int(value[2:4], 16), int(value[4:6], 16), 1.0)


def lock_cover(theme):
    ground, ink = rgb(theme["color_nav"]), rgb(theme["color_border_sel"])
    shackle = [arc(48, 41, 11.5, 5.2, 180, 360), line(36.5, 41, 36.5, 47, 5.2),
               line(59.5, 41, 59.5, 47, 5.2)]
    return [layer([disc(48, 48, 44)], ground),
            layer(shackle + [filled_rounded_box(29, 45, 67, 73, 6.5)], ink),
            layer([disc(48, 56, 4.2), line(48, 57, 48, 64.5, 3.4)], ground)]


if __name__ == "__main__":
    only = set(sys.argv[1:])  # theme names, or nothing for every image
    if not only:
        save("drawer_subfile", 16, folder(MENU))
        save("drawer_note_16", 16, note(MENU))
    with open("theme.json", encoding="utf-8") as f:
        themes = json.load(f)["theme"]
    for theme in themes:
        if not only or theme["theme"] in only:
            save("icon_lockBg_" + theme["theme"], LOCK_SIZE, lock_cover(theme))
