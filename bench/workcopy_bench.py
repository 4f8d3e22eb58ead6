#!/usr/bin/env python3
"""Whole-process timings (hyperfine, ROUNDS rounds of RUNS runs) of what a
change and a reading cost as the file grows:

  - restool add-icon of one small icon to a 64 MB file against the same add to
    an empty file, on XFS with shared blocks (reflink), made in a file and
    mounted through a loop device (root and mkfs.xfs needed, otherwise the
    measure says why it is skipped); goal: at most 2 times;
  - the same add to the 64 MB file on ext4 against `cp --reflink=never` of the
    file followed by `sync` of the copy; goal: at most 1.3 times;
  - restool list of a 64 MB file of 16 entries against list of a file with the
    same 16 names and tiny records; goal: at most 2 times;
  - restool add-icon of a 4 MB icon into an empty file against `cp` of the BMP
    followed by `sync` of the copy; goal: at most 1.5 times.

The ext4 figures are taken in the temporary folder when it is on ext4, and on
an ext4 file system made in a file and loop-mounted (root). Each figure is
printed as the ratio of the median wall-clock times, of the best ones and of
the mean CPU times (user + system).
Argument: the build folder that holds restool."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from resource_files import icon_record, resource_file

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
RESTOOL = os.path.join(BUILD, "restool")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = os.environ.get("RUNS", "5")
ROUNDS = int(os.environ.get("ROUNDS", "4"))
SMILEY = os.path.join(SOURCE, "examples", "smiley16.bmp")


def hyperfine(commands, prepare=None, shell=False):
    """Times the commands in ROUNDS rounds of RUNS runs each, the commands
    taking turns from round to round, so that a change of the machine's load
    touches all of them alike. Gives each command's median and best time (s).
    `prepare` holds one preparing command for each command (or None). With
    `shell` the commands run through the shell (whose own start hyperfine
    subtracts), else without one."""
    out = os.path.join(work, "hf.json")
    times = [[] for _ in commands]
    cpu = [[] for _ in commands]
    for _ in range(ROUNDS):
        args = ["hyperfine", "-w", "1", "-r", RUNS, "--export-json", out] + ([] if shell else ["-N"])
        for p in prepare or []:
            args += ["--prepare", p or "true"]
        subprocess.run(args + commands, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for i, r in enumerate(json.load(open(out))["results"]):
            times[i] += r["times"]
            cpu[i].append(r["user"] + r["system"])
    return [(statistics.median(t), min(t), statistics.mean(c)) for t, c in zip(times, cpu)]


def ratio_line(text, a, b, goal):
    """Median and best wall-clock times and the mean CPU time (user + system)
    of two commands, and their ratios."""
    return ("%s (goal <= %s)\n    wall median %7.2f ms / %7.2f ms = %5.2f   wall best %7.2f ms / %7.2f ms = %5.2f   "
            "CPU %6.2f ms / %6.2f ms = %5.2f" % (text, goal, a[0] * 1e3, b[0] * 1e3, a[0] / b[0], a[1] * 1e3,
                                                   b[1] * 1e3, a[1] / b[1], a[2] * 1e3, b[2] * 1e3, a[2] / b[2]))


def mount_options(path):
    return subprocess.run(["findmnt", "-n", "-o", "OPTIONS", "-T", path], capture_output=True,
                          text=True).stdout.strip()


def fs_type(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()


class LoopMount:
    """A file system of `kind` made in a sparse file and mounted through a loop
    device; `skip` says why there is none."""

    def __init__(self, kind, size_mb, mkfs):
        self.skip = None
        self.dir = tempfile.mkdtemp(prefix="bench-" + kind + "-")
        self.point = os.path.join(self.dir, "mnt")
        self.mounted = False
        if os.geteuid() != 0:
            self.skip = "not running as root, so no file system can be mounted"
            return
        if shutil.which(mkfs[0]) is None:
            self.skip = f"{mkfs[0]} is missing (installed by scripts/setup.sh)"
            return
        image = os.path.join(self.dir, "image")
        with open(image, "wb") as f:
            f.truncate(size_mb << 20)
        os.mkdir(self.point)
        made = subprocess.run(mkfs + [image], capture_output=True, text=True)
        if made.returncode != 0:
            self.skip = f"{mkfs[0]} failed: {made.stderr.strip()}"
            return
        mounted = subprocess.run(["mount", "-o", "loop", image, self.point], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skip = "the loop mount was refused: " + mounted.stderr.strip()
            return
        self.mounted = True

    def close(self):
        if self.mounted and subprocess.run(["umount", self.point]).returncode != 0:
            subprocess.run(["umount", "-l", self.point])
        shutil.rmtree(self.dir, ignore_errors=True)


def add_icon(path, name="new", image=SMILEY):
    return f"{RESTOOL} add-icon {path} {name} {image}"


work = tempfile.mkdtemp(prefix="workcopy-bench-")
mounts = []
try:
    big_bmp = os.path.join(work, "big.bmp")
    subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "make_bmp.py"), big_bmp,
                    os.path.join(work, "big-rle.bmp")], check=True)
    names = [b"picture%02d" % i for i in range(16)]
    base = os.path.join(work, "base64.res")
    resource_file(base, [(n, icon_record(big_bmp)) for n in names])
    tiny = os.path.join(work, "tiny.res")
    resource_file(tiny, [(n, icon_record(SMILEY)) for n in names])
    size_mb = os.path.getsize(base) / (1 << 20)
    bmp_mb = os.path.getsize(big_bmp) / (1 << 20)
    print("work copy and reading (hyperfine, %d rounds of %s runs; median and best times)" % (ROUNDS, RUNS))

    # list: 16 entries of 4 MB against 16 tiny ones.
    large, small = hyperfine([f"{RESTOOL} list {base}", f"{RESTOOL} list {tiny}"])
    print(ratio_line("restool list: %.0f MB file of 16 entries / same names, tiny records" % size_mb, large, small, 2))

    # ext4: one small icon added to the 64 MB file against cp + sync of it,
    # and a 4 MB icon stored into an empty file against cp of the BMP + sync.
    # Measured in the temporary folder when it is on ext4 (with the mount
    # options that it has) and on an ext4 made with mkfs.ext4's defaults and
    # loop-mounted with mount's defaults.
    places = []
    if fs_type(work) in ("ext2/ext3", "ext4"):
        places.append((work, "ext4 of the temporary folder (%s; mounted %s)" % (work, mount_options(work))))
    m = LoopMount("ext4", 512, ["mkfs.ext4", "-q", "-F"])
    mounts.append(m)
    if m.skip:
        print("ext4 with its defaults: skipped (%s)" % m.skip)
    else:
        places.append((m.point, "ext4 with its defaults, loop-mounted from a file (mounted %s)" % mount_options(m.point)))
    for folder, where in places:
        target, copy, empty = (os.path.join(folder, n) for n in ("add64.res", "copy.res", "empty.res"))
        shutil.copyfile(base, target)
        open(empty, "wb").close()
        subprocess.run(["sync"])
        print("on %s:" % where)
        add, cp, add_empty = hyperfine(
            [add_icon(target), f"cp --reflink=never {base} {copy} && sync {copy}", add_icon(empty)],
            prepare=[None, f"rm -f {copy}", None], shell=True)
        print(ratio_line("  restool add-icon to the %.0f MB file / cp --reflink=never + sync" % size_mb, add, cp, 1.3))
        print("  (restool add-icon to an empty file: wall median %.2f ms)" % (add_empty[0] * 1e3))
        store, cp_bmp = hyperfine([add_icon(empty, "big", big_bmp), f"cp {big_bmp} {copy} && sync {copy}"],
                                  prepare=[f"truncate -s 0 {empty}", f"rm -f {copy}"], shell=True)
        print(ratio_line("  restool add-icon of a %.1f MB icon to an empty file / cp of the BMP + sync" % bmp_mb, store,
                         cp_bmp, 1.5))
        for n in (target, copy, empty):
            if os.path.exists(n):
                os.remove(n)

    # XFS with shared blocks: the add to the 64 MB file against the add to an empty one.
    m = LoopMount("xfs", 512, ["mkfs.xfs", "-q", "-m", "reflink=1"])
    mounts.append(m)
    if m.skip:
        print("XFS add: skipped (%s)" % m.skip)
    else:
        target, empty = os.path.join(m.point, "add64.res"), os.path.join(m.point, "empty.res")
        subprocess.run(["cp", "--reflink=never", base, target], check=True)
        open(empty, "wb").close()
        subprocess.run(["sync"])
        print("on XFS with reflink (loop-mounted from a file):")
        add, add_empty = hyperfine([add_icon(target), add_icon(empty)])
        print(ratio_line("  restool add-icon to the %.0f MB file / to an empty file" % size_mb, add, add_empty, 2))
finally:
    for m in mounts:
        m.close()
    shutil.rmtree(work, ignore_errors=True)
