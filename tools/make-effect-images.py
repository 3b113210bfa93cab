#!/usr/bin/env python3
"""Draws the images of the effect screens into data/Data/Image as PNG files: the slot
backgrounds, the slot bypass switch, pin buttons and sockets, the chain's own pins per
channel, the drop marker and the slot numbers (as bars of dots, no font needed).

Plain Python (zlib only), the palette of the main stage. Run from the repository root:
tools/make-effect-images.py
"""
import os
import runpy
import struct
import zlib

HERE = os.path.dirname(__file__)
# The stage image script's drawing helpers (its file name is no module name).
stage_images = runpy.run_path(os.path.join(HERE, "make-stage-images.py"), run_name="stage_images")
png, mix = stage_images["png"], stage_images["mix"]

BACK = (0x1b, 0x20, 0x26)
GREEN = (0x3f, 0xb5, 0x7a)
GREY = (0x4a, 0x52, 0x5b)
BLUE = (0x4d, 0x80, 0xde)
AMBER = (0xd9, 0xa4, 0x41)
CHANNELS = ("L", "R", "C", "LFE", "LS", "RS")


def box(w, h, face, edge, light=0.0):
    def pixel(x, y):
        if x in (0, w - 1) or y in (0, h - 1):
            return edge
        return mix(face, (255, 255, 255), light * (1 - y / h)) if light else mix(face, (0, 0, 0), y / (3 * h))
    return pixel


def main():
    os.makedirs(stage_images["OUT"], exist_ok=True)
    for mode, face in (("Selected", (0x2a, 0x3a, 0x4b)), ("Assigned", (0x22, 0x28, 0x2f)),
                       ("Disabled", (0x1c, 0x20, 0x25))):
        png("EffectElement%s.png" % mode, 778, 50, box(778, 50, face, (0x2e, 0x35, 0x3d)))
    for mode, lamp in (("NormalOn", GREEN), ("NormalOff", GREY), ("SelectedOn", GREEN), ("SelectedOff", GREY),
                       ("None", (0x2a, 0x2f, 0x35))):
        face = (0x34, 0x45, 0x57) if mode.startswith("Selected") else (0x2c, 0x33, 0x3b)

        def bypass(x, y, face=face, lamp=lamp):
            if 9 <= x <= 20 and 6 <= y <= 14:
                return lamp
            return box(30, 38, face, (0x12, 0x15, 0x19))(x, y)
        png("EffectBypass%s.png" % mode, 30, 38, bypass)
    for side in ("Input", "Output"):
        png("Pin%sOn.png" % side, 22, 18, box(22, 18, GREEN, (0x1e, 0x5c, 0x3d), 0.3))
        png("Pin%sOff.png" % side, 22, 18, box(22, 18, (0x3a, 0x41, 0x49), (0x22, 0x27, 0x2c)))
    png("PinSocketGrow.png", 50, 22, box(50, 22, (0x26, 0x33, 0x40), BLUE))
    png("PinSocketDrop.png", 50, 22, box(50, 22, (0x3a, 0x55, 0x80), AMBER))
    png("EffectElementDropCursor.png", 778, 5, lambda x, y: BLUE)
    for channel in CHANNELS:
        for state, face in (("On", GREEN), ("Off", (0x3a, 0x41, 0x49)), ("OnInact", (0x2f, 0x5a, 0x45))):
            png("ChainerInputPin_%s_%s_Normal.png" % (state, channel), 48, 20, box(48, 20, face, (0x12, 0x15, 0x19), 0.2))
        for state, face in (("On", BLUE), ("Off", (0x3a, 0x41, 0x49))):
            png("ChainerOutputPin_%s_%s_Normal.png" % (state, channel), 48, 20, box(48, 20, face, (0x12, 0x15, 0x19), 0.2))
    for n in range(1, 9):
        for kind, dot in (("normal", (0xd0, 0xdb, 0xe6)), ("disable", (0x4a, 0x52, 0x5b))):
            def number(x, y, n=n, dot=dot):
                # Drawn over the 30 x 38 bypass switch below its lamp: n dots in two
                # columns of four, clear elsewhere.
                col, row = (x - 9) // 7, (y - 18) // 5
                inside = 0 <= col < 2 and 0 <= row < 4 and (x - 9) % 7 < 4 and (y - 18) % 5 < 3
                return dot + (255,) if inside and row * 2 + col < n else (0, 0, 0, 0)
            png_rgba("EffectNumber%d_%s.png" % (n, kind), 30, 38, number)


def png_rgba(path, width, height, pixel):
    """A PNG with an alpha channel (pixel gives r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(max(0, min(255, int(v))) for v in pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(stage_images["OUT"], path), "wb") as f:
        f.write(data)

if __name__ == "__main__":
    main()
