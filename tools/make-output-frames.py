#!/usr/bin/env python3
"""Draws the animation frames of the output step's disc progress dialog:
data/Data/Image/Step3/encording/1..4.bmp (the image is rendered: bars filling) and
data/Data/Image/Step3/burning/1..4.bmp (the disc is written: a turning disc).

Plain Python: 24-bit uncompressed BMP files, 64 x 48 pixels, in the program's dark
studio palette. Run from the repository root: tools/make-output-frames.py
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "Data", "Image", "Step3")
W, H = 64, 48
BACK = (0x1B, 0x20, 0x26)


def bmp(path, pixel):
    row = (W * 3 + 3) & ~3
    data = bytearray()
    for y in range(H - 1, -1, -1):  # bottom-up rows
        line = bytearray()
        for x in range(W):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - W * 3)
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def encoding(frame):
    def pixel(x, y):
        bar = x // 16
        height = 8 + ((bar + frame) % 4) * 9
        if x % 16 < 12 and H - 6 - height <= y < H - 6:
            return (0x4C, 0xCC, 0xFF)
        return BACK
    return pixel


def burning(frame):
    def pixel(x, y):
        dx, dy = x - W / 2 + 0.5, y - H / 2 + 0.5
        r = math.hypot(dx, dy)
        if r > 21 or r < 4:
            return BACK
        angle = (math.degrees(math.atan2(dy, dx)) + 360 - frame * 90) % 360
        shade = 0xE5 if angle < 45 else 0x9F
        return (shade, int(shade * 0.85), 0x60)
    return pixel


def main():
    for name, maker in (("encording", encoding), ("burning", burning)):
        folder = os.path.join(OUT, name)
        os.makedirs(folder, exist_ok=True)
        for i in range(1, 5):
            bmp(os.path.join(folder, "%d.bmp" % i), maker(i - 1))


if __name__ == "__main__":
    main()
