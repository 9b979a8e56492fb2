#!/usr/bin/env python3
"""Draws the tutorial's four clips as looping GIFs (400 x 250, 15 frames a second).

The scenes are drawn here from plain shapes in the program's colours: the panel, files, people,
devices and the progress of a transfer. Run it from anywhere; it writes send-email.gif,
send-contact.gif, accept.gif and send-device.gif beside itself. Needs nothing but Python 3.
"""

import os
import struct

W, H = 400, 250
FPS = 15
FRAMES = 45

PALETTE = [
    (255, 255, 255),  # 0 background
    (237, 237, 237),  # 1 border grey
    (204, 204, 204),  # 2 light grey
    (132, 132, 132),  # 3 grey
    (68, 68, 68),     # 4 dark grey
    (242, 94, 90),    # 5 the program's red
    (0, 146, 207),    # 6 link blue
    (76, 176, 90),    # 7 green
    (202, 217, 223),  # 8 avatar blue-grey
    (255, 214, 102),  # 9 folder yellow
    (0, 0, 0),        # 10 black
    (250, 250, 250),  # 11 panel white
    (120, 160, 220),  # 12 file blue
    (180, 120, 200),  # 13 avatar purple
    (90, 90, 90),     # 14 device body
    (230, 240, 250),  # 15 screen
]


class Canvas:
    def __init__(self):
        self.px = bytearray([0]) * (W * H)

    def rect(self, x, y, w, h, c):
        x0, y0 = max(0, int(x)), max(0, int(y))
        x1, y1 = min(W, int(x + w)), min(H, int(y + h))
        for yy in range(y0, y1):
            row = yy * W
            self.px[row + x0:row + x1] = bytes([c]) * max(0, x1 - x0)

    def circle(self, cx, cy, r, c):
        for yy in range(max(0, int(cy - r)), min(H, int(cy + r) + 1)):
            dy = yy - cy
            span = (r * r - dy * dy)
            if span < 0:
                continue
            half = int(span ** 0.5)
            self.rect(cx - half, yy, 2 * half + 1, 1, c)

    def frame(self, x, y, w, h, c, t=2):
        self.rect(x, y, w, t, c)
        self.rect(x, y + h - t, w, t, c)
        self.rect(x, y, t, h, c)
        self.rect(x + w - t, y, t, h, c)


def ease(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


def file_icon(cv, x, y, c=12):
    cv.rect(x, y, 26, 34, c)
    cv.rect(x + 5, y + 10, 16, 3, 0)
    cv.rect(x + 5, y + 17, 16, 3, 0)
    cv.rect(x + 5, y + 24, 10, 3, 0)


def panel(cv, x=230, y=30, w=140, h=190):
    cv.rect(x, y, w, h, 11)
    cv.frame(x, y, w, h, 2)
    cv.rect(x, y, w, 28, 5)


def person_row(cv, x, y, colour, highlight=False):
    if highlight:
        cv.rect(x - 6, y - 4, 132, 36, 1)
    cv.circle(x + 14, y + 14, 13, colour)
    cv.rect(x + 34, y + 6, 70, 6, 4)
    cv.rect(x + 34, y + 17, 44, 5, 2)


def cursor(cv, x, y):
    for i in range(12):
        cv.rect(x, y + i, max(1, i // 2 + 1), 1, 10)


def send_email(cv, f):
    panel(cv)
    t = ease(f / 25)
    cv.rect(246, 74, 108, 22, 0)
    cv.frame(246, 74, 108, 22, 3, 1)
    typed = int(min(1.0, max(0.0, (f - 24) / 10)) * 90)
    cv.rect(251, 82, typed, 6, 4)
    x, y = 40 + t * 220, 120 - t * 10
    file_icon(cv, x, y)
    cursor(cv, x + 18, y + 26)
    if f > 36:
        cv.rect(268, 180, 64, 24, 5)
        cv.rect(282, 189, 36, 6, 0)


def send_contact(cv, f):
    panel(cv)
    for i, colour in enumerate((13, 8, 7)):
        person_row(cv, 242, 44 + i * 44, colour, highlight=(i == 1 and 18 < f < 40))
    t = ease(f / 20)
    x, y = 40 + t * 210, 150 - t * 50
    if f < 40:
        file_icon(cv, x, y)
        cursor(cv, x + 18, y + 26)
    else:
        cv.rect(252, 124, 108, 4, 7)


def accept(cv, f):
    panel(cv)
    person_row(cv, 242, 44, 13, highlight=True)
    cv.rect(242, 90, 116, 70, 0)
    cv.frame(242, 90, 116, 70, 2, 1)
    file_icon(cv, 252, 100, 9)
    pressed = f > 14
    cv.rect(290, 130, 58, 20, 7 if not pressed else 2)
    if pressed:
        progress = min(1.0, (f - 14) / 24)
        cv.rect(250, 168, 100, 8, 1)
        cv.rect(250, 168, int(100 * progress), 8, 7)
    cursor(cv, 318 if f < 20 else 330, 142)


def send_device(cv, f):
    cv.rect(30, 70, 140, 90, 14)
    cv.rect(38, 78, 124, 74, 15)
    cv.rect(20, 160, 160, 8, 14)
    cv.rect(290, 60, 70, 130, 14)
    cv.rect(296, 72, 58, 100, 15)
    cv.circle(325, 181, 4, 2)
    t = ease((f - 8) / 24)
    x, y = 70 + t * 240, 100 - t * 5
    file_icon(cv, x, y)
    if f > 34:
        cv.rect(300, 160, 50, 6, 7)


def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    word = b""
    for value in indices:
        candidate = word + bytes([value])
        if candidate in table:
            word = candidate
            continue
        emit(table[word])
        if next_code < 4096:
            table[candidate] = next_code
            if next_code == (1 << size) and size < 12:
                size += 1
            next_code += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            next_code = end + 1
            size = min_size + 1
        word = bytes([value])
    if word:
        emit(table[word])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, frames):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", W, H, 0xF3, 0, 0)
    for r, g, b in PALETTE:
        data += bytes([r, g, b])
    # Loop for ever.
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    delay = round(100 / FPS)
    for pixels in frames:
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0)
        data += bytes([4])
        encoded = lzw(pixels, 4)
        for i in range(0, len(encoded), 255):
            chunk = encoded[i:i + 255]
            data += bytes([len(chunk)]) + chunk
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


SCENES = {
    "send-email": send_email,
    "send-contact": send_contact,
    "accept": accept,
    "send-device": send_device,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, scene in SCENES.items():
        frames = []
        for f in range(FRAMES):
            cv = Canvas()
            scene(cv, f)
            frames.append(cv.px)
        write_gif(os.path.join(here, name + ".gif"), frames)


if __name__ == "__main__":
    main()
