#!/usr/bin/env bash
# The first thing to run: installs what building and running need, builds the program, and prints
# the metadata of the bundled samples, first as a table, then as JSON Lines.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --run
build=${DAXI_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXI_TESTS=OFF -DDAXI_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target daxi-extract
samples=(samples/audio samples/photo samples/video samples/playlist)
echo
"$build/host/daxi-extract" --quiet --format table "${samples[@]}"
echo
"$build/host/daxi-extract" "${samples[@]}"
