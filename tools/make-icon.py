#!/usr/bin/env python3
"""Draws the program's icon: a dark rounded square with a gold ring and bar.

Writes assets/icon-32.rgba (raw RGBA, 32x32, 4096 bytes, compiled into the
program) and assets/icons/{32x32,128x128,128x128@2x}.png for installation.
Run it again after changing the drawing; the outputs are committed."""
import math
import os
import struct
import sys
import zlib

INK = (0x0E, 0x1A, 0x2B)
ACCENT = (0xB5, 0x94, 0x5A)


def pixel(x, y, n):
    # Sample at the pixel centre in a unit square.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    r = 0.18  # corner radius
    dx = max(r - u, 0, u - (1 - r))
    dy = max(r - v, 0, v - (1 - r))
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    d = math.hypot(u - 0.5, v - 0.5)
    if 0.24 <= d <= 0.34:
        return ACCENT + (255,)
    if abs(u - 0.5) < 0.05 and 0.30 < v < 0.70:
        return ACCENT + (255,)
    return INK + (255,)


def supersampled(n, s=4):
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(s):
                for sx in range(s):
                    p = pixel(x * s + sx, y * s + sy, n * s)
                    for i in range(3):
                        acc[i] += p[i] * p[3]
                    acc[3] += p[3]
            a = acc[3] // (s * s)
            rgb = [acc[i] // acc[3] if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [a])
        rows.append(bytes(row))
    return rows


def png(rows, n):
    raw = b"".join(b"\x00" + r for r in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
    os.makedirs(os.path.join(assets, "icons"), exist_ok=True)
    rows32 = supersampled(32)
    with open(os.path.join(assets, "icon-32.rgba"), "wb") as f:
        f.write(b"".join(rows32))
    for name, n in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        rows = rows32 if n == 32 else supersampled(n)
        with open(os.path.join(assets, "icons", name), "wb") as f:
            f.write(png(rows, n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
