#!/usr/bin/env python3
"""Writes the program icon: one 256 x 256 image, 24-bit DIB with a 1-bit
transparency mask, in an .ico container. The picture is a black trefoil on a
yellow disc with a black rim, bold enough to stay readable at 16 x 16.

Usage: gen_icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZE = 256
SUB = 3                       # supersampling per axis, for smooth edges
C = SIZE / 2.0
R_DISC = 126.0                # outer edge of the rim
R_RIM = 114.0                 # inner edge of the rim
R_HUB = 20.0                  # centre dot
R_BLADE_IN = 32.0             # blades: ring sector between these radii
R_BLADE_OUT = 100.0
BLADE_HALF = math.radians(30) # each blade is 60 degrees wide
BLADES = [math.radians(a) for a in (30, 150, 270)]  # two up, one down

YELLOW = (255, 208, 0)
BLACK = (0, 0, 0)


def ink(x, y):
    """0 outside the disc, 1 for yellow, 2 for black, at a point (y down)."""
    dx, dy = x - C, C - y
    r = math.hypot(dx, dy)
    if r > R_DISC:
        return 0
    if r >= R_RIM or r <= R_HUB:
        return 2
    if R_BLADE_IN <= r <= R_BLADE_OUT:
        a = math.atan2(dy, dx)
        for b in BLADES:
            d = (a - b + math.pi) % (2 * math.pi) - math.pi
            if abs(d) <= BLADE_HALF:
                return 2
    return 1


def pixels():
    """Rows top to bottom of (r, g, b, opaque)."""
    rows = []
    n = SUB * SUB
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            inside = dark = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    k = ink(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if k:
                        inside += 1
                        if k == 2:
                            dark += 1
            if inside * 2 < n:
                row.append((0, 0, 0, False))
                continue
            f = dark / inside
            rgb = tuple(int(round(YELLOW[i] * (1 - f) + BLACK[i] * f)) for i in range(3))
            row.append(rgb + (True,))
        rows.append(row)
    return rows


def dib(rows):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIB rows run bottom-up
        for r, g, b, _ in row:
            xor += bytes((b, g, r))
        bits = bytearray(SIZE // 8)
        for x, p in enumerate(row):
            if not p[3]:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def ico(image):
    # width and height 0 mean 256
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 24, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: gen_icon.py OUTPUT.ico\n")
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(ico(dib(pixels())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
