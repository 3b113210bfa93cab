#!/usr/bin/env python3
"""Draws the stage images of the main layout into data/Data/Image as PNG files.

Plain Python (zlib only): gradients, bands and simple shapes in the program's dark
studio palette. Run from the repository root: tools/make-stage-images.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "Data", "Image")


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b = pixel(x, y)
            rows += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))), max(0, min(255, int(b)))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(OUT, path), "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def main():
    os.makedirs(OUT, exist_ok=True)
    top, bottom = (0x24, 0x2a, 0x31), (0x14, 0x17, 0x1b)
    png("MainBaseActive.png", 320, 200, lambda x, y: mix(top, bottom, y / 199))
    png("MainBaseInactive.png", 320, 200, lambda x, y: mix((0x2c, 0x2e, 0x31), (0x1e, 0x1f, 0x21), y / 199))
    png("MenuBarActive.png", 64, 28, lambda x, y: mix((0x30, 0x37, 0x3f), (0x1c, 0x20, 0x25), y / 27))
    png("MenuBarInactive.png", 64, 28, lambda x, y: mix((0x80, 0x7a, 0x74), (0x6a, 0x65, 0x60), y / 27))

    def wave(dsd):
        def pixel(x, y):
            base = mix((0x1d, 0x2a, 0x36), (0x10, 0x15, 0x1a), y / 219)
            centre = 110 + 60 * math.sin(x / 23.0) * math.cos(x / 71.0)
            if abs(y - centre) < 2.2:
                return (0x4f, 0xa3, 0xc7) if dsd else (0x8a, 0x93, 0x9c)
            if dsd and abs(y - (220 - centre)) < 1.5:
                return (0xd9, 0xa4, 0x41)
            return base
        return pixel

    png("OpeningNormal.png", 400, 220, wave(True))
    png("OpeningNoDSD.png", 400, 220, wave(False))

    def cells(colours):
        def pixel(x, y):
            if y % 5 == 4:
                return (0x0c, 0x0e, 0x10)
            t = 1 - y / 239
            if t > 0.9:
                return colours[2]
            if t > 0.7:
                return colours[1]
            return colours[0]
        return pixel

    png("MeterOn.png", 16, 240, cells([(0x3f, 0xb5, 0x7a), (0xe0, 0xc0, 0x40), (0xe0, 0x50, 0x40)]))
    png("MeterOff.png", 16, 240, cells([(0x1f, 0x33, 0x29), (0x36, 0x31, 0x1c), (0x36, 0x1e, 0x1b)]))


if __name__ == "__main__":
    main()
