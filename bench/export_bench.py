"""Whole-process timings of `restool export --raw` of a 2048 x 2048 8-bit
picture, uncompressed and RLE8, against stb_image (uncompressed; it has no
RLE) and Pillow (RLE8). The commands run in turn, round after round; each
figure is the best of its runs.
Usage: export_bench.py RESTOOL STB_DECODE WORKDIR [ROUNDS]"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PILLOW_PYTHON = "/usr/bin/python3"  # the interpreter that has Pillow


def main():
    restool, stb, work = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    os.makedirs(work, exist_ok=True)
    plain, rle = os.path.join(work, "plain.bmp"), os.path.join(work, "rle8.bmp")
    res = os.path.join(work, "pictures.res")
    subprocess.run([sys.executable, os.path.join(HERE, "make_bmp.py"), plain, rle], check=True)
    if os.path.exists(res):
        os.remove(res)
    subprocess.run([restool, "add-icon", res, "plain", plain], check=True)
    subprocess.run([restool, "add-icon", res, "rle8", rle], check=True)
    out = lambda name: os.path.join(work, name)
    commands = {
        "restool uncompressed": [restool, "export", res, "plain", "-o", out("plain.raw"), "--raw"],
        "stb_image uncompressed": [stb, plain, out("plain.stb")],
        "restool RLE8": [restool, "export", res, "rle8", "-o", out("rle8.raw"), "--raw"],
        "Pillow RLE8": [PILLOW_PYTHON, os.path.join(HERE, "pillow_decode.py"), rle, out("rle8.pil")],
    }
    best = {name: float("inf") for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            best[name] = min(best[name], time.perf_counter() - start)
    # The two exports hold the same rows (header 4 bytes, rows, row size 2 bytes).
    with open(out("plain.raw"), "rb") as a, open(out("rle8.raw"), "rb") as b:
        assert a.read() == b.read(), "the uncompressed and the RLE8 export differ"
    print(f"best of {rounds} runs each, run in turn")
    for name, seconds in best.items():
        print(f"{name:<24}{seconds * 1000:9.1f} ms")
    print(f"restool / stb_image, uncompressed: {best['restool uncompressed'] / best['stb_image uncompressed']:.2f}x"
          " (target <= 1.0)")
    print(f"Pillow / restool, RLE8:            {best['Pillow RLE8'] / best['restool RLE8']:.2f}x (target >= 4)")


main()
