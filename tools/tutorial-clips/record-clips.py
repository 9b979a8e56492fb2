#!/usr/bin/env python3
"""Records the tutorial's four clips from the program's own pages.

Runs the scene program (pelorin-tutorial-scenes, built only when asked:
`cmake --build build --target pelorin-tutorial-scenes`; by default
build/tools/tutorial-clips/pelorin-tutorial-scenes of this checkout), which plays each scene on the
real panel and send pages offscreen and writes its frames, and turns the frames of each scene into a
looping GIF in app/onboarding/clips: send-email.gif, send-contact.gif, accept.gif, send-device.gif.

    tools/tutorial-clips/record-clips.py [SCENE_PROGRAM]

One palette of at most 256 colours per clip (the most used colours of all its frames; the others
take the nearest), and after the first frame only the rectangle that changed, so that the clips
stay small. Needs nothing but Python 3.
"""

import array
import collections
import os
import struct
import subprocess
import sys
import tempfile

CLIPS = ["send-email", "send-contact", "accept", "send-device"]
FPS = 15


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[at + 1:at + 1 + width * height * 3]
    # One 32-bit value 0xRRGGBB a pixel.
    packed = bytearray(width * height * 4)
    packed[0::4] = rgb[2::3]
    packed[1::4] = rgb[1::3]
    packed[2::4] = rgb[0::3]
    pixels = array.array("I")
    pixels.frombytes(bytes(packed))
    if sys.byteorder == "big":
        pixels.byteswap()
    return width, height, pixels


def palette_for(frames):
    counts = collections.Counter()
    for pixels in frames:
        counts.update(pixels)
    colours = [colour for colour, _ in counts.most_common(256)]
    index = {colour: i for i, colour in enumerate(colours)}
    if len(counts) > 256:
        colours = colours[:255]
        index = {colour: i for i, colour in enumerate(colours)}
        rgb = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in colours]
        for colour in counts:
            if colour in index:
                continue
            r, g, b = (colour >> 16) & 255, (colour >> 8) & 255, colour & 255
            index[colour] = min(range(len(rgb)),
                                key=lambda i: (rgb[i][0] - r) ** 2 + (rgb[i][1] - g) ** 2 + (rgb[i][2] - b) ** 2)
    return colours, index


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


def changed_rect(previous, current, width, height):
    """The smallest rectangle outside which the two frames are equal, or None."""
    rows = [y for y in range(height) if previous[y * width:(y + 1) * width] != current[y * width:(y + 1) * width]]
    if not rows:
        return None
    left, right = width, 0
    for y in rows:
        a, b = previous[y * width:(y + 1) * width], current[y * width:(y + 1) * width]
        x = 0
        while a[x] == b[x]:
            x += 1
        left = min(left, x)
        x = width - 1
        while a[x] == b[x]:
            x -= 1
        right = max(right, x)
    return left, rows[0], right - left + 1, rows[-1] - rows[0] + 1


def write_gif(path, width, height, frames):
    colours, index = palette_for(frames)
    colours += [0] * (256 - len(colours))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    for c in colours:
        data += bytes([(c >> 16) & 255, (c >> 8) & 255, c & 255])
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    lookup = index.__getitem__
    indexed = [bytes(map(lookup, pixels)) for pixels in frames]

    # Each shown frame with the rectangle it changes; a frame equal to the one before only
    # lengthens that one.
    shown = []  # [first frame number, rect, frame indices]
    for n, current in enumerate(indexed):
        rect = (0, 0, width, height) if n == 0 else changed_rect(indexed[n - 1], current, width, height)
        if rect is not None:
            shown.append([n, rect, current])
    for i, (n, (x, y, w, h), current) in enumerate(shown):
        following = shown[i + 1][0] if i + 1 < len(shown) else len(indexed)
        delay = round(following * 100 / FPS) - round(n * 100 / FPS)
        # Disposal 1: the frame stays and the next draws over it.
        data += b"\x21\xF9\x04\x04" + struct.pack("<H", delay) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", x, y, w, h, 0)
        data += bytes([8])
        region = b"".join(current[row * width + x:row * width + x + w] for row in range(y, y + h))
        encoded = lzw(region, 8)
        for at in range(0, len(encoded), 255):
            chunk = encoded[at:at + 255]
            data += bytes([len(chunk)]) + chunk
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    clips = os.path.join(root, "app", "onboarding", "clips")
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "build", "tools", "tutorial-clips", "pelorin-tutorial-scenes")
    with tempfile.TemporaryDirectory() as frames_dir:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        subprocess.run([program, frames_dir], check=True, env=env)
        for clip in CLIPS:
            folder = os.path.join(frames_dir, clip)
            names = sorted(name for name in os.listdir(folder) if name.endswith(".ppm"))
            frames, size = [], None
            for name in names:
                width, height, pixels = read_ppm(os.path.join(folder, name))
                size = size or (width, height)
                if (width, height) != size:
                    raise ValueError(f"{clip}/{name}: frames differ in size")
                frames.append(pixels)
            written = write_gif(os.path.join(clips, clip + ".gif"), size[0], size[1], frames)
            print(f"{clip}.gif: {len(frames)} frames, {written} bytes")


if __name__ == "__main__":
    main()
