#!/usr/bin/env python3
"""Writes the program icon: one 32x32 image with 16 colours (4 bits a pixel)
and a transparency mask, in the .ico container.

The picture: a dark blue disc with a lighter rim, an open magazine (two pale
pages with text lines) and a small golden spark at the top right.
Usage: make_icon.py OUTPUT.ico
       make_icon.py --argb-header OUTPUT.h   (the same picture as 0xAARRGGBB
                                              words for the X11 window icon)
       make_icon.py --png SIZE OUTPUT.png    (the same picture at SIZE x SIZE,
                                              16 to 512, for the desktop's
                                              icon theme and the web page)
"""
import struct
import sys
import zlib

SIZE = 32
# Palette index -> (red, green, blue).
PALETTE = [
    (0, 0, 0),        # 0 transparent (masked)
    (16, 24, 64),     # 1 deep blue
    (40, 64, 140),    # 2 rim blue
    (236, 232, 220),  # 3 page
    (200, 196, 184),  # 4 page shade
    (60, 60, 70),     # 5 text line
    (250, 200, 40),   # 6 gold
    (255, 255, 200),  # 7 spark centre
] + [(0, 0, 0)] * 8


def picture():
    px = [[0] * SIZE for _ in range(SIZE)]
    c = (SIZE - 1) / 2.0
    for y in range(SIZE):
        for x in range(SIZE):
            d2 = (x - c) ** 2 + (y - c) ** 2
            if d2 <= 15.5 ** 2:
                px[y][x] = 2 if d2 > 13.5 ** 2 else 1
    # Two pages, the left one shaded towards the spine.
    for y in range(9, 24):
        for x in range(6, 26):
            if x == 15 or x == 16:
                px[y][x] = 4
            else:
                px[y][x] = 3
    for y in range(11, 23, 2):
        for x in list(range(8, 14)) + list(range(18, 24)):
            if (x + y) % 7 != 0:
                px[y][x] = 5
    # Spark: a small cross with a bright centre.
    sx, sy = 24, 6
    for dx, dy in ((0, 0), (1, 0), (-1, 0), (0, 1), (0, -1), (2, 0), (-2, 0), (0, 2), (0, -2)):
        px[sy + dy][sx + dx] = 6
    px[sy][sx] = 7
    return px


def ico(px):
    xor_rows = []
    and_rows = []
    for y in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        row = px[y]
        xor_rows.append(bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2)))
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] == 0 else 0)
        and_rows.append(struct.pack(">I", bits))
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = b"".join(xor_rows)
    mask = b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def argb_header(px):
    words = []
    for row in px:
        for i in row:
            r, g, b = PALETTE[i]
            words.append(0 if i == 0 else 0xFF000000 | (r << 16) | (g << 8) | b)
    lines = ["// Written by engine/device/win32/make_icon.py: the program icon, 32x32,",
             "// rows top to bottom, 0xAARRGGBB (transparent where the .ico masks).",
             "#pragma once", "", "#include <cstdint>", "",
             "constexpr int program_icon_size = %d;" % SIZE,
             "constexpr std::uint32_t program_icon_argb[%d] = {" % (SIZE * SIZE)]
    for y in range(0, len(words), 8):
        lines.append("    " + ", ".join("0x%08X" % w for w in words[y:y + 8]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def png(px, size):
    """The picture as an RGBA PNG of size x size: each output pixel the mean
    of the picture's pixels it covers (colours weighted by their alpha), so
    that 16 px halves it and 64 px and more repeat its pixels."""
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            y0, y1 = y * SIZE // size, max(y * SIZE // size + 1, (y + 1) * SIZE // size)
            x0, x1 = x * SIZE // size, max(x * SIZE // size + 1, (x + 1) * SIZE // size)
            n = (y1 - y0) * (x1 - x0)
            cover = [PALETTE[px[j][i]] for j in range(y0, y1) for i in range(x0, x1) if px[j][i] != 0]
            if not cover:
                row += bytes(4)
                continue
            r, g, b = (sum(c[k] for c in cover) // len(cover) for k in range(3))
            row += bytes((r, g, b, 255 * len(cover) // n))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        size = int(sys.argv[2])
        if not 16 <= size <= 512:
            sys.stderr.write("make_icon.py: --png SIZE is 16 to 512\n")
            return 2
        with open(sys.argv[3], "wb") as f:
            f.write(png(picture(), size))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "--argb-header":
        with open(sys.argv[2], "w") as f:
            f.write(argb_header(picture()))
        return 0
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico | --argb-header OUTPUT.h | --png SIZE OUTPUT.png\n")
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(ico(picture()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
