#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on a fresh Debian
# machine, only if missing: the compilers and CMake, GoogleTest and Google
# Benchmark, libpng and CLI11 (restool), stb_image and Pillow (peers measured
# against in tests and benchmarks), Chromium (the gallery page's test),
# hyperfine (whole-process timings), xfsprogs (the XFS file system with shared
# blocks that a test and a benchmark make in a file and mount).
# With --bench also what only the benchmarks use: ImageMagick and numpy (the
# PNG quality comparison) and the pictures it is measured on (the Adwaita
# icons and the MATE backgrounds' photographs).
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev python3
  libpng-dev libcli11-dev libstb-dev python3-pil chromium hyperfine xfsprogs)
if [ "${1:-}" = "--bench" ]; then
  packages+=(imagemagick python3-numpy adwaita-icon-theme mate-backgrounds)
fi
need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
