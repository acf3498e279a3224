#!/usr/bin/env python3
"""Draws the product icon (a plum tile crossed by weft threads) as PNG files.

Run by hand when the icon changes; its outputs are committed."""
import struct, sys, zlib
from pathlib import Path

PLUM = (122, 46, 92)
WEFT = (244, 246, 244)
ACCENT = (82, 111, 232)


def pixel(x, y, n):
    r = n * 0.22  # corner radius
    cx = min(max(x + 0.5, r), n - r)
    cy = min(max(y + 0.5, r), n - r)
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
    alpha = max(0.0, min(1.0, r - d + 0.5))
    if alpha == 0:
        return (0, 0, 0, 0)
    u, v = (x + 0.5) / n, (y + 0.5) / n
    colour = PLUM
    for k, band in enumerate((0.3, 0.5, 0.7)):
        if abs(v - band) < 0.055 and 0.18 < u < 0.82:
            colour = ACCENT if k == 1 else WEFT
    if abs(u - 0.5) < 0.06 and 0.18 < v < 0.82 and not any(abs(v - b) < 0.055 for b in (0.3, 0.7)):
        colour = WEFT
    return (*colour, round(alpha * 255))


def png(n):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    root = Path(__file__).resolve().parents[2]
    (root / "ui/src/assets/32x32.png").write_bytes(png(32))
    icons = root / "src/app/icons"
    icons.mkdir(parents=True, exist_ok=True)
    for n in (32, 128, 256):
        (icons / f"{n}x{n}.png").write_bytes(png(n))
