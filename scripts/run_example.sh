#!/usr/bin/env bash
# Builds the builder and starts it on examples/example.res (created empty if
# missing). Try: 1, a name, examples/smiley16.bmp, an empty line, 4.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DRESBUILD_TESTS=OFF
[ -e examples/example.res ] || : > examples/example.res
exec build/resbuild examples/example.res
