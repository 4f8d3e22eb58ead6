#!/usr/bin/env python3
"""Whole-process timings of restool with hyperfine: list --json and check of a
file of 16380 entries against one of 1000 (goal: at most 16.4 times the time,
linear growth), and compact of a 64 MB file against cp of it (goal: at most 2
times). Argument: the build folder that holds restool."""
import json
import os
import struct
import subprocess
import sys
import tempfile

from resource_files import resource_file

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
RESTOOL = os.path.join(BUILD, "restool")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = os.environ.get("RUNS", "10")


def hyperfine(commands, prepare=None):
    out = os.path.join(work, "hf.json")
    args = ["hyperfine", "-N", "-w", "2", "-r", RUNS, "--export-json", out]
    if prepare:
        args += ["--prepare", prepare]
    subprocess.run(args + commands, check=True, stdout=subprocess.DEVNULL)
    return [min(r["times"]) for r in json.load(open(out))["results"]]


work = tempfile.mkdtemp(prefix="restool-bench-")
smiley = open(os.path.join(SOURCE, "examples", "smiley16.bmp"), "rb").read()
icon = struct.pack("<HH", 90, 80) + smiley[14:]
cursor = struct.pack("<HHHHH", 54, 16, 16, 1, 2) + bytes(64)
for n in (1000, 16380):
    resource_file(os.path.join(work, "e%d.res" % n),
                  [(b"entry%05d" % i, icon if i % 2 == 0 else cursor) for i in range(n)])
block = struct.pack("<HH", 53, 60000) + bytes(i & 0xFF for i in range(60000))
resource_file(os.path.join(work, "big.res"), [(b"blk%05d" % i, block) for i in range(1120)])
# Dead bytes spread over the file: every tenth block removed.
subprocess.run([RESTOOL, "remove", os.path.join(work, "big.res")] + ["blk%05d" % i for i in range(0, 1120, 10)],
               check=True)
big = os.path.join(work, "big.res")
size_mb = os.path.getsize(big) / 1e6

print("restool whole-process timings (best of %s runs, hyperfine)" % RUNS)
for command in (["list", "--json"], ["check"]):
    small, large = hyperfine(["%s %s %s" % (RESTOOL, " ".join(command), os.path.join(work, "e%d.res" % n))
                              for n in (1000, 16380)])
    print("restool %-12s 1000 entries %7.1f ms  16380 entries %7.1f ms  ratio %5.2f (goal <= 16.4)" %
          (" ".join(command), small * 1e3, large * 1e3, large / small))
copy = os.path.join(work, "copy.res")
compact, cp = hyperfine(["%s compact %s" % (RESTOOL, copy), "cp %s %s" % (big, os.path.join(work, "out.res"))],
                        prepare="cp %s %s" % (big, copy))
print("restool compact of %.0f MB %7.1f ms  cp %7.1f ms  ratio %5.2f (goal <= 2)" % (size_mb, compact * 1e3, cp * 1e3,
                                                                                 compact / cp))
subprocess.run(["rm", "-rf", work])
