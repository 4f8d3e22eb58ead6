"""The Pillow peer of `restool export --raw` in the export benchmark: decodes a
BMP file and writes its pixels (one palette index a byte) to OUT.
Usage: /usr/bin/python3 pillow_decode.py IN OUT"""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    pixels = image.tobytes()
with open(sys.argv[2], "wb") as out:
    out.write(pixels)
