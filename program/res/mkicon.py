#!/usr/bin/env python3
"""Writes the program's icon: one 32 x 32 image in 16 colours with a transparency mask.

The picture is an eye over a log sheet, drawn from the standard 16-colour palette so that it shows
the same on every display.

Usage: mkicon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32

# The standard VGA palette, as (blue, green, red, reserved) in the bitmap.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, SILVER, WHITE, BLUE, TEAL, CYAN = 0, 4, 8, 7, 15, 12, 6, 14


def picture():
    """Rows top to bottom of colour indices, None where the icon is transparent."""
    rows = [[None] * SIZE for _ in range(SIZE)]
    # The sheet: white with a grey frame and navy text lines.
    for y in range(4, 30):
        for x in range(6, 26):
            edge = y in (4, 29) or x in (6, 25)
            rows[y][x] = GREY if edge else WHITE
    for y in range(18, 28, 3):
        for x in range(9, 23 if y != 27 else 17):
            rows[y][x] = NAVY
    # The eye: an almond outline, cyan iris, black pupil.
    cx, cy = 16, 11
    for y in range(5, 18):
        for x in range(2, 30):
            dx, dy = (x - cx) / 13.0, (y - cy) / 6.0
            almond = dx * dx + dy * dy * (1.0 + abs(dx) * 2.5)
            if almond <= 1.0:
                rows[y][x] = WHITE
            if 0.78 <= almond <= 1.0:
                rows[y][x] = BLACK
            r2 = (x - cx) ** 2 + (y - cy) ** 2
            if r2 <= 16:
                rows[y][x] = TEAL if r2 > 9 else CYAN
            if r2 <= 3:
                rows[y][x] = BLACK
    return rows


def icon_bytes(rows):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps run bottom-up
        for x in range(0, SIZE, 2):
            hi, lo = row[x], row[x + 1]
            xor.append(((hi or 0) << 4) | (lo or 0))
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)  # 32 pixels: one 4-byte row, already DWORD-aligned
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes(picture()))


if __name__ == "__main__":
    main()
