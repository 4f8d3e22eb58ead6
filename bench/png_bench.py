#!/usr/bin/python3
"""PNG pictures in: restool add-icon of a PNG against the ImageMagick route
that a careful user takes, in quality and in speed.

Quality. Each picture is stored for a display and exported under the same
display, both ways:
  restool:     add-icon R p in.png --display D [--dither none]; export R p --display D
  ImageMagick: convert in.png -background black -flatten -dither MODE -remap display.png
               -type palette BMP3:out.bmp; the BMP widened to the display's depth
               (ImageMagick writes 1- or 4-bit files for pictures of few colours,
               which load with the default colours); add-icon; export.
The measure is the mean CIELAB (D65) ΔE76 between the export and the picture
composited over black with its 8-bit values, per picture, averaged over the
pictures: `--dither none` against `-dither None` on the pictures as they are,
the default (fs) against `-dither FloydSteinberg` after a 3 x 3 box blur of
both pictures' 8-bit values (edges repeated).

Speed. Storing a 1024 x 1024 photograph in an empty resource file (restool
add-icon, default options, vga256) as a whole process, against the
ImageMagick conversion alone; hyperfine, best of the runs.

Pictures: icons with transparency of the Adwaita theme and Chromium, and
photographs of the MATE backgrounds cut to 320 x 200 (1024 x 1024 for the
speed), as Debian installs them (scripts/setup.sh --bench).
Usage: png_bench.py RESTOOL WORKDIR"""
import glob
import json
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from bmpsuite_test import DEFAULT_PALETTE, vga_palette  # noqa: E402  the display colours, as the tests know them
from restool_export_test import bmp  # noqa: E402  an uncompressed bottom-up BMP file

CONVERT = "/usr/bin/convert"  # ImageMagick's, not a stand-in that may come first on PATH
RUNS = os.environ.get("RUNS", "10")
ICONS = ["/usr/share/icons/Adwaita/48x48/legacy/%s.png" % n for n in (
    "accessories-calculator", "applications-games", "camera-photo", "dialog-warning", "emblem-photos", "face-cool",
    "help-browser")] + [
    "/usr/share/icons/Adwaita/48x48/status/user-trash-full.png",
    "/usr/share/icons/Adwaita/512x512/places/folder-pictures.png",
    "/usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png",
    "/usr/share/icons/Adwaita/512x512/mimetypes/audio-x-generic.png",
    "/usr/share/icons/hicolor/128x128/apps/chromium.png"]
PHOTOS = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg"))

DISPLAYS = {"vga256": (8, vga_palette()), "ega16": (4, DEFAULT_PALETTE), "mono": (1, [(0, 0, 0), (63, 63, 63)])}
EIGHT = lambda c: tuple((v * 255 + 31) // 63 for v in c)


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def widened(path, bits):
    """ImageMagick's BMP again at the display's depth, with its own colours as the table."""
    rgb = np.asarray(Image.open(path).convert("RGB"))
    flat = rgb.reshape(-1, 3)
    table, inverse = np.unique(flat, axis=0, return_inverse=True)
    assert len(table) <= 1 << bits, "ImageMagick gave more colours than the display has"
    indices = inverse.reshape(rgb.shape[:2]).tolist()
    return bmp(rgb.shape[1], rgb.shape[0], bits, [tuple(int(v) for v in c) for c in table], lambda x, y: indices[y][x])


def lab(rgb):
    c = rgb.astype(np.float64) / 255.0
    linear = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = linear @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > 216 / 24389, np.cbrt(xyz), xyz * (24389 / 27) / 116 + 16 / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def blur(rgb):
    a = rgb.astype(np.float64)
    p = np.pad(a, ((1, 1), (1, 1), (0, 0)), mode="edge")
    h, w = a.shape[:2]
    return sum(p[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3)) / 9


def delta_e(a, b, blurred):
    if blurred:
        a, b = blur(a), blur(b)
    return float(np.mean(np.linalg.norm(lab(a) - lab(b), axis=-1)))


def over_black(path):
    a = np.asarray(Image.open(path).convert("RGBA")).astype(np.int64)
    return ((a[..., :3] * a[..., 3:4] + 127) // 255).astype(np.uint8)


class Bench:
    def __init__(self, restool, work):
        self.restool, self.work = restool, work
        for name, (bits, colours) in DISPLAYS.items():
            im = Image.new("RGB", (len(colours), 1))
            im.putdata([EIGHT(c) for c in colours])
            im.save(self.path(name + "-palette.png"))

    def path(self, name):
        return os.path.join(self.work, name)

    def stored_and_exported(self, picture, display, add_args):
        res = self.path("q.res")
        if os.path.exists(res):
            os.remove(res)
        run([self.restool, "add-icon", res, "p", picture] + add_args)
        run([self.restool, "export", res, "p", "-o", self.path("export.png"), "--display", display])
        return np.asarray(Image.open(self.path("export.png")).convert("RGB"))

    def restool_route(self, picture, display, dither):
        return self.stored_and_exported(picture, display, ["--display", display, "--dither", dither])

    def magick_route(self, picture, display, dither):
        run([CONVERT, picture, "-background", "black", "-flatten", "-dither", dither, "-remap",
             self.path(display + "-palette.png"), "-type", "palette", "BMP3:" + self.path("magick.bmp")])
        with open(self.path("widened.bmp"), "wb") as f:
            f.write(widened(self.path("magick.bmp"), DISPLAYS[display][0]))
        return self.stored_and_exported(self.path("widened.bmp"), display, [])

    def quality(self, pictures):
        print("| display | dithering | pictures | restool | ImageMagick |")
        print("|---|---|---|---|---|")
        for display in DISPLAYS:
            for ours, theirs in (("none", "None"), ("fs", "FloydSteinberg")):
                blurred = ours == "fs"
                scores = {"icons": [], "photos": []}
                for kind, picture in pictures:
                    reference = over_black(picture)
                    scores[kind].append((delta_e(reference, self.restool_route(picture, display, ours), blurred),
                                         delta_e(reference, self.magick_route(picture, display, theirs), blurred)))
                for kind in ("icons", "photos", "all"):
                    rows = scores["icons"] + scores["photos"] if kind == "all" else scores[kind]
                    if not rows:
                        continue
                    mine, magick = np.mean([r[0] for r in rows]), np.mean([r[1] for r in rows])
                    label = "`--dither %s` / `-dither %s`%s" % (ours, theirs, " (blurred)" if blurred else "")
                    print("| %s | %s | %s (%d) | %.2f | %.2f |" % (display, label, kind, len(rows), mine, magick))

    def speed(self, photo):
        res = self.path("speed.res")
        out = self.path("hf.json")
        commands = [
            "%s add-icon %s photo %s" % (self.restool, res, photo),
            "%s add-icon %s photo %s --dither none" % (self.restool, res, photo),
            "%s %s -background black -flatten -dither FloydSteinberg -remap %s -type palette BMP3:%s" % (
                CONVERT, photo, self.path("vga256-palette.png"), self.path("speed.bmp")),
            "%s %s -background black -flatten -dither None -remap %s -type palette BMP3:%s" % (
                CONVERT, photo, self.path("vga256-palette.png"), self.path("speed.bmp")),
        ]
        subprocess.run(["hyperfine", "-N", "-w", "2", "-r", RUNS, "--prepare", "rm -f %s" % res, "--export-json", out] +
                       commands, check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(out))["results"]
        best = [min(r["times"]) for r in results]
        cpu = [r["user"] + r["system"] for r in results]
        names = ["restool add-icon (fs)", "restool add-icon --dither none", "convert -dither FloydSteinberg",
                 "convert -dither None"]
        print("| command | best wall | mean CPU (user + system) |")
        print("|---|---|---|")
        for name, wall, c in zip(names, best, cpu):
            print("| %s | %.0f ms | %.0f ms |" % (name, wall * 1e3, c * 1e3))
        print()
        print("restool / ImageMagick, fs: %.2f (target <= 0.5); none: %.2f" % (best[0] / best[2], best[1] / best[3]))


def main():
    restool, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bench = Bench(restool, work)
    pictures = []
    for icon in ICONS:
        if not os.path.exists(icon):
            print("skipped (not installed):", icon)
            continue
        name = bench.path("icon-%d.png" % len(pictures))
        Image.open(icon).convert("RGBA").save(name)
        pictures.append(("icons", name))
    photos = PHOTOS[:8]
    if not photos:
        print("no photographs: /usr/share/backgrounds/mate/nature is empty (bash scripts/setup.sh --bench)")
    for photo in photos:
        im = Image.open(photo).convert("RGB")
        scale = max(320 / im.width, 200 / im.height)
        im = im.resize((round(im.width * scale), round(im.height * scale)), Image.LANCZOS)
        left, top = (im.width - 320) // 2, (im.height - 200) // 2
        name = bench.path("photo-%s.png" % os.path.basename(photo)[:-4])
        im.crop((left, top, left + 320, top + 200)).save(name)
        pictures.append(("photos", name))
    print("Mean CIELAB ΔE76 to the picture over black, averaged over the pictures (lower is closer)")
    print()
    bench.quality(pictures)
    print()
    if photos:
        im = Image.open(photos[0]).convert("RGB")
        left, top = (im.width - 1024) // 2, (im.height - 1024) // 2
        speed_photo = bench.path("photo-1024.png")
        im.crop((left, top, left + 1024, top + 1024)).save(speed_photo)
        print("Storing a 1024 x 1024 photograph (%s), best of %s runs" % (os.path.basename(photos[0]), RUNS))
        print()
        bench.speed(speed_photo)
    shutil.rmtree(work, ignore_errors=True)


main()
