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

    timeline_images()


def timeline_images():
    """Row bars, marks, the cursor handle, play-list notes and effect icons."""
    faces = {
        "Normal": ((0x6b, 0x5a, 0x48), (0x4a, 0x3d, 0x31)),
        "Selected": ((0xc9, 0xa8, 0x6a), (0x8e, 0x72, 0x45)),
        "Focused": ((0xe5, 0xd7, 0x9f), (0xb8, 0x98, 0x5c)),
    }
    width, height = 64, 20
    for mode, (light, dark) in faces.items():
        for fade in ("", "FadeIn", "FadeOut", "FadeInOut"):
            def pixel(x, y, light=light, dark=dark, fade=fade):
                base = mix(light, dark, y / (height - 1))
                if y in (0, height - 1) or x in (0, width - 1):
                    return mix(base, (0, 0, 0), 0.45)
                # A fade is drawn as the level line rising (in) or falling (out).
                rise = 16
                level = 1.0
                if fade in ("FadeIn", "FadeInOut") and x < rise:
                    level = min(level, x / rise)
                if fade in ("FadeOut", "FadeInOut") and x >= width - rise:
                    level = min(level, (width - 1 - x) / rise)
                if (height - 1 - y) / (height - 1) > level:
                    return mix(base, (0x1b, 0x20, 0x26), 0.7)
                return base
            png("Segment%s%s.png" % (mode, fade), width, height, pixel)
        png("SegmentGlue%s.png" % mode, 4, height, lambda x, y, d=dark: mix(d, (0, 0, 0), 0.3 if x % 2 else 0.0))

    def mark(x, y):
        # A flag on a stem: the stem at the centre column, the flag on top.
        if y < 7 and abs(x - 4) <= (6 - y) * 4 // 6:
            return (0xde, 0x80, 0x4d)
        if x == 4:
            return (0xe5, 0xd7, 0x9f)
        return (0x38, 0x2e, 0x26)
    png("MarkView.png", 9, 16, mark)

    def handle(x, y):
        if y >= 14 and abs(x - 6) > (21 - y):
            return (0x38, 0x2e, 0x26)
        edge = x in (0, 12) or y == 0
        return (0x00, 0xb0, 0xb0) if edge else (0x00, 0xff, 0xff)
    png("CursorButton.png", 13, 22, handle)

    notes = {
        "Normal": (0x8a, 0x93, 0x9c),
        "Selected": (0xe5, 0xd7, 0x9f),
        "Playing": (0x3f, 0xb5, 0x7a),
        "SelectedPlaying": (0x9f, 0xe5, 0x6a),
    }
    for state, colour in notes.items():
        def note(x, y, colour=colour):
            head = (x - 5) ** 2 + (y - 12) ** 2 <= 9
            stem = x == 8 and 2 <= y <= 12
            flag = 8 <= x <= 11 and 2 <= y <= 4 and y - 2 <= x - 8
            return colour if head or stem or flag else (0x1a, 0x1f, 0x24)
        png("MusicNote%s.png" % state, 16, 16, note)

    def icon(colour):
        def pixel(x, y):
            inside = 1 <= x <= 16 and 1 <= y <= 16
            if not inside:
                return (0x1b, 0x20, 0x26)
            return colour if (x + y) % 5 else mix(colour, (0, 0, 0), 0.4)
        return pixel
    png("OfflineEffectIcon1.png", 18, 18, icon((0x4f, 0xa3, 0xc7)))
    png("OfflineEffectIcon2.png", 18, 18, icon((0xd9, 0xa4, 0x41)))

    for mode, colour in (("Normal", (0x2c, 0x33, 0x3b)), ("Selected", (0x3a, 0x4f, 0x63)),
                         ("Focused", (0x4f, 0x6a, 0x84))):
        png("TrackEffect%s.png" % mode, 40, 16, lambda x, y, c=colour: mix(c, (0, 0, 0), y / 30))
        png("TrackEffect%sOn.png" % mode, 40, 16,
            lambda x, y, c=colour: (0x3f, 0xb5, 0x7a) if x < 6 else mix(c, (0, 0, 0), y / 30))


if __name__ == "__main__":
    main()
