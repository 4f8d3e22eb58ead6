#!/usr/bin/env bash
# Builds the benchmarks (optimised, no tests) and runs them; prints each
# stream's throughput as a ratio to memcpy of the same bytes; then times
# restool as whole processes (bench/restool_bench.py, bench/workcopy_bench.py),
# `restool export --raw` against stb_image and Pillow (bench/export_bench.py),
# PNG pictures in against ImageMagick (bench/png_bench.py), and resource
# scripts: build and unpack (bench/scripts_bench.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DRESBUILD_TESTS=OFF -DRESBUILD_BENCH=ON
build-bench/bench/stream_bench --benchmark_format=json --benchmark_repetitions=${REPS:-3} \
  --benchmark_report_aggregates_only=true > build-bench/bench.json
python3 - build-bench/bench.json <<'PY'
import json, sys
rows = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"]
speed = {}
for b in rows:
    name, size = b["run_name"].split("/")
    speed[(name, int(size))] = b["bytes_per_second"]
calls = {}
for b in rows:
    if "Row" in b["run_name"]:
        name, size = b["run_name"].split("/")
        calls[(name, int(size))] = b["cpu_time"]
print(f"{'benchmark':<16}{'size':>9}{'MB/s':>10}{'memcpy / stream':>17}{'CPU ns a call':>15}")
for (name, size), bps in sorted(speed.items(), key=lambda k: (k[0][0], k[0][1])):
    # Row benchmarks (one call a row) compare with a memcpy of one row.
    base = "BM_MemcpyRow" if "Row" in name else "BM_Memcpy"
    ratio = speed[(base, size)] / bps
    per_call = f"{calls[(name, size)]:>15.1f}" if (name, size) in calls else ""
    print(f"{name:<16}{size:>9}{bps / 1e6:>10.0f}{ratio:>17.2f}{per_call}")
PY
# Loading a 2048 x 2048 8-bit picture from a record in a file into XMS rows
# under vga256 (one GetObject per iteration), uncompressed and run-length.
build-bench/bench/image_bench --benchmark_repetitions=${REPS:-3} --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -E "^(Benchmark|Load.*_median)"
# restool as whole processes (hyperfine).
python3 bench/restool_bench.py build-bench
# What a change and a reading cost as the file grows: the work copy on XFS
# with reflink and on ext4, list of a large file, storing a large icon.
echo
python3 bench/workcopy_bench.py build-bench

# Whole-process export of a 2048 x 2048 8-bit picture against stb_image and Pillow.
echo
python3 bench/export_bench.py build-bench/restool build-bench/bench/stb_decode build-bench/export "${ROUNDS:-10}"

# PNG pictures in: quality and speed of add-icon against the ImageMagick route.
echo
/usr/bin/python3 bench/png_bench.py build-bench/restool build-bench/png

# Resource scripts: build of 1000 icons against 1000 add-icon processes, and
# build and unpack of 16380 entries against 1000.
echo
python3 bench/scripts_bench.py build-bench
