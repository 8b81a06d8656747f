#!/usr/bin/env python3
"""Draws the application icons into icons/: a rounded square with a stylised "V".

Needs ImageMagick's `convert`. Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns and
32x32.rgba (the raw RGBA window icon compiled into the program). Run from anywhere:

    python3 tools/make_icons.py
"""
import os
import struct
import subprocess
import tempfile

ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
MASTER = 1024


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def draw_master(path):
    s = MASTER
    margin, radius = s * 0.06, s * 0.2
    # The "V": two strokes meeting low in the middle, with round ends.
    left, right, top, bottom = s * 0.28, s * 0.72, s * 0.28, s * 0.74
    convert(
        # Body: a diagonal gradient clipped to a rounded square.
        "(", "-size", f"{s * 3 // 2}x{s * 3 // 2}", "gradient:#4f46e5-#0d9488", "-rotate", "-45", "-gravity", "center",
        "-extent", f"{s}x{s}", "-alpha", "set", ")",
        "(", "-size", f"{s}x{s}", "xc:none", "-fill", "white", "-draw",
        f"roundrectangle {margin},{margin} {s - margin},{s - margin} {radius},{radius}", ")",
        "-compose", "DstIn", "-composite",
        "-compose", "Over",
        "-fill", "none", "-stroke", "white", "-strokewidth", str(int(s * 0.1)),
        "-draw", f"stroke-linecap round stroke-linejoin round polyline {left},{top} {s / 2},{bottom} {right},{top}",
        path,
    )


def resize(master, size, path):
    convert(master, "-filter", "Lanczos", "-resize", f"{size}x{size}", "-strip", f"PNG32:{path}")


def write_icns(pngs, path):
    # Each entry: 4-byte type, 4-byte length (header included), PNG data.
    body = b""
    for kind, png in pngs:
        with open(png, "rb") as f:
            data = f.read()
        body += kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data
    with open(path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)


def main():
    os.makedirs(ICONS, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        master = os.path.join(tmp, "master.png")
        draw_master(master)
        sizes = {}
        for size in (16, 32, 48, 64, 128, 256, 512, 1024):
            sizes[size] = os.path.join(tmp, f"{size}.png")
            resize(master, size, sizes[size])
        resize(master, 32, os.path.join(ICONS, "32x32.png"))
        resize(master, 128, os.path.join(ICONS, "128x128.png"))
        resize(master, 256, os.path.join(ICONS, "128x128@2x.png"))
        convert(*[sizes[n] for n in (16, 32, 48, 64, 128, 256)], os.path.join(ICONS, "icon.ico"))
        write_icns([("ic07", sizes[128]), ("ic08", sizes[256]), ("ic09", sizes[512]), ("ic10", sizes[1024])],
                   os.path.join(ICONS, "icon.icns"))
        convert(os.path.join(ICONS, "32x32.png"), "-depth", "8", f"rgba:{os.path.join(ICONS, '32x32.rgba')}")
    if os.path.getsize(os.path.join(ICONS, "32x32.rgba")) != 32 * 32 * 4:
        raise SystemExit("the raw window icon is not 32x32 RGBA")


if __name__ == "__main__":
    main()
