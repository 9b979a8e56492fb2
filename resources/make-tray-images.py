#!/usr/bin/env python3
"""Writes the status item's images into images/: four still states and the 18 frames of the
turning arc in black and in red. Run it after changing a colour or a shape; the SVGs it writes are
checked in, so the build needs no Python.

The mark is a ring with an arrow leaving it towards the upper right. Every dark stroke lies on a
wider pale stroke (and the white one of the open state on a filled square), so the icon reads on
light and dark panels alike. Drawn on a 32 x 32 grid; the renderer scales it to 16 to 48 pixels.
"""

import math
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "images"

BLACK = "#202020"   # 32, 32, 32
RED = "#dd0000"     # 221, 0, 0
GREY = "#5d5d5d"    # 93, 93, 93
WHITE = "#ffffff"
OPEN_FILL = "#2a62d9"
HALO = 'stroke="#ffffff" stroke-opacity="0.85"'

CENTRE = 16.0
RADIUS = 12.0
STROKE = 3.0
ARC_DEGREES = 100.0  # length of the turning arc
STEP_DEGREES = 20.0  # 18 frames make one turn

ARROW_LINE = "M 10.5 21.5 L 20 12"
ARROW_HEAD = "M 13.5 10 L 22 10 L 22 18.5 Z"


def header():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n')


def arrow(colour, halo=True):
    parts = []
    if halo:
        parts.append(f'  <path d="{ARROW_LINE}" fill="none" {HALO} stroke-width="{STROKE + 2}" '
                     'stroke-linecap="round"/>\n')
        parts.append(f'  <path d="{ARROW_HEAD}" fill="#ffffff" fill-opacity="0.85" {HALO} '
                     'stroke-width="2" stroke-linejoin="round"/>\n')
    parts.append(f'  <path d="{ARROW_LINE}" fill="none" stroke="{colour}" stroke-width="{STROKE}" '
                 'stroke-linecap="round"/>\n')
    parts.append(f'  <path d="{ARROW_HEAD}" fill="{colour}"/>\n')
    return "".join(parts)


def ring(colour, opacity=1.0, dashed=False, halo=True):
    parts = []
    if halo:
        parts.append(f'  <circle cx="{CENTRE}" cy="{CENTRE}" r="{RADIUS}" fill="none" {HALO} '
                     f'stroke-width="{STROKE + 2}"/>\n')
    dash = ' stroke-dasharray="4.712 1.571"' if dashed else ""
    parts.append(f'  <circle cx="{CENTRE}" cy="{CENTRE}" r="{RADIUS}" fill="none" stroke="{colour}" '
                 f'stroke-opacity="{opacity}" stroke-width="{STROKE}"{dash}/>\n')
    return "".join(parts)


def point(degrees):
    # Angles run clockwise from twelve o'clock, as a clock hand (y grows downwards in SVG).
    a = math.radians(degrees)
    return CENTRE + RADIUS * math.sin(a), CENTRE - RADIUS * math.cos(a)


def arc(colour, start):
    x0, y0 = point(start)
    x1, y1 = point(start + ARC_DEGREES)
    return (f'  <path d="M {x0:.3f} {y0:.3f} A {RADIUS} {RADIUS} 0 0 1 {x1:.3f} {y1:.3f}" fill="none" '
            f'stroke="{colour}" stroke-width="{STROKE}" stroke-linecap="butt"/>\n')


def write(name, body):
    (HERE / f"{name}.svg").write_text(header() + body + "</svg>\n")


def main():
    HERE.mkdir(exist_ok=True)
    write("icon-menu-bar-active", ring(BLACK) + arrow(BLACK))
    write("icon-menu-bar-fire", ring(RED) + arrow(RED))
    write("icon-menu-bar-inactive", ring(GREY, dashed=True) + arrow(GREY))
    write("icon-menu-bar-clicked",
          f'  <rect x="0" y="0" width="32" height="32" rx="6" fill="{OPEN_FILL}"/>\n'
          + ring(WHITE, halo=False) + arrow(WHITE, halo=False))
    for colour_name, colour in (("black", BLACK), ("red", RED)):
        for frame in range(18):
            write(f"icon-menu-bar-animated-{colour_name}-{frame + 1}",
                  ring(colour, opacity=0.3) + arc(colour, frame * STEP_DEGREES) + arrow(colour))


if __name__ == "__main__":
    main()
