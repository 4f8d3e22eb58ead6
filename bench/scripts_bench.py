#!/usr/bin/env python3
"""Whole-process timings of resource scripts with hyperfine:
  - restool build of a script of 1000 16 x 16 icons against 1000 restool
    add-icon processes that store the same icons in the same file (goal: at
    least 50 times faster); the two files are compared byte for byte;
  - restool build and restool unpack of 16380 entries against 1000 (goal: at
    most 16.4 times the time, linear growth).
Argument: the build folder that holds restool."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
RESTOOL = os.path.join(BUILD, "restool")
RUNS = os.environ.get("RUNS", "10")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def hyperfine(commands, prepare=None, runs=RUNS):
    out = os.path.join(work, "hf.json")
    args = ["hyperfine", "-w", "1", "-r", str(runs), "--export-json", out]
    if prepare:
        args += ["--prepare", prepare]
    subprocess.run(args + commands, check=True, stdout=subprocess.DEVNULL)
    return [min(r["times"]) for r in json.load(open(out))["results"]]


def icon_bmp(seed):
    """A 16 x 16 BMP of 8 bits a pixel with its own colours and pixels."""
    table = b"".join(bytes(((i * 7 + seed) & 0xFF, (i * 13 + seed * 3) & 0xFF, (i + seed * 5) & 0xFF, 0))
                     for i in range(256))
    pixels = bytes(((x * y + seed) * 31) & 0xFF for y in range(16) for x in range(16))
    offset = 14 + 40 + len(table)
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, 16, 16, 1, 8, 0, len(pixels), 0, 0, 0, 0) + table + pixels)


work = tempfile.mkdtemp(prefix="scripts-bench-")
os.mkdir(os.path.join(work, "icons"))
for i in range(1000):
    with open(os.path.join(work, "icons", "i%04d.bmp" % i), "wb") as f:
        f.write(icon_bmp(i))
shutil.copy(os.path.join(SOURCE, "examples", "arrow.cur"), work)

# 1000 icons: one build against 1000 add-icon processes.
with open(os.path.join(work, "icons.txt"), "w") as f:
    f.writelines("icon i%04d icons/i%04d.bmp\n" % (i, i) for i in range(1000))
with open(os.path.join(work, "adds.sh"), "w") as f:
    f.writelines("%s add-icon added.res i%04d icons/i%04d.bmp\n" % (RESTOOL, i, i) for i in range(1000))
os.chdir(work)
build, = hyperfine(["%s build icons.txt -o built.res" % RESTOOL])
adds, = hyperfine(["sh adds.sh"], prepare="rm -f added.res", runs=os.environ.get("ADD_RUNS", "3"))
same = open("built.res", "rb").read() == open("added.res", "rb").read()
print("restool build of 1000 16 x 16 icons %8.1f ms  1000 add-icon processes %8.1f ms  %6.0f times faster "
      "(goal >= 50); the same bytes: %s" % (build * 1e3, adds * 1e3, adds / build, "yes" if same else "NO"))

# 1000 and 16380 entries, icons and cursors in turn.
for n in (1000, 16380):
    with open("e%d.txt" % n, "w") as f:
        f.writelines("icon e%05d icons/i%04d.bmp\n" % (i, i % 1000) if i % 2 == 0 else
                     "cursor e%05d arrow.cur hot-spot %d,%d\n" % (i, i % 16, i % 7) for i in range(n))
small, large = hyperfine(["%s build e%d.txt -o e%d.res" % (RESTOOL, n, n) for n in (1000, 16380)])
print("restool build   1000 entries %7.1f ms  16380 entries %8.1f ms  ratio %5.2f (goal <= 16.4)" %
      (small * 1e3, large * 1e3, large / small))
results = []
for n in (1000, 16380):
    results += hyperfine(["%s unpack e%d.res -o u%d" % (RESTOOL, n, n)], prepare="rm -rf u%d" % n)
small, large = results
print("restool unpack  1000 entries %7.1f ms  16380 entries %8.1f ms  ratio %5.2f (goal <= 16.4)" %
      (small * 1e3, large * 1e3, large / small))
subprocess.run(["rm", "-rf", work])
