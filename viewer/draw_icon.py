#!/usr/bin/env python3
"""Draws bandjpeg-view.ico: a photograph tile half painted, band by band
(sky, sun and a hill above; the bands still to come in grey below).

    python3 viewer/draw_icon.py viewer/bandjpeg-view.ico

Each size is drawn at 4 x 4 samples per pixel and stored as a 32-bit BGRA
bitmap with its AND mask, which every Windows since XP reads."""
import math
import struct
import sys

SIZES = (16, 32, 48)


def colour_at(x, y):
    """RGBA of the point (x, y) of the unit square, y down; None outside."""
    margin, radius = 0.06, 0.12
    left, top, right, bottom = margin, margin + 0.06, 1 - margin, 1 - margin - 0.06
    # the rounded tile
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    distance = math.hypot(x - cx, y - cy)
    if distance > radius:
        return None
    if distance > radius - 0.06:
        return (40, 48, 64, 255)  # the frame
    painted = top + (bottom - top) * 0.68  # the bands painted so far end here
    if y > painted:
        band = int((y - painted) / 0.07)
        return (150, 156, 166, 255) if band % 2 else (176, 182, 190, 255)
    if math.hypot(x - 0.68, y - 0.36) < 0.11:
        return (255, 206, 64, 255)  # the sun
    hill = 0.62 - 0.16 * math.exp(-((x - 0.34) / 0.22) ** 2)
    if y > hill:
        return (58, 142, 72, 255)
    t = (y - top) / (painted - top)
    return (int(70 + 80 * t), int(140 + 60 * t), 230, 255)


def draw(size):
    samples = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        for i in range(3):
                            total[i] += c[i] * c[3]
                        total[3] += c[3]
            n = samples * samples
            alpha = total[3] // n
            rgb = [total[i] // total[3] if total[3] else 0 for i in range(3)]
            row.append((rgb[0], rgb[1], rgb[2], alpha))
        rows.append(row)
    return rows


def bitmap(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def main(path):
    images = [bitmap(size, draw(size)) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
