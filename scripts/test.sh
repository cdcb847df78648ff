#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
# Tests and benchmarks on by name: a tree that demo.sh configured has them off.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXI_TESTS=ON -DDAXI_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, from a copy of the checkout
# in a folder only its owner enters, as a home often is: tests that run the program as another
# user must not rely on reaching the build tree. A worker that a test crashes on purpose must die
# of its own signal, so ASan leaves SIGSEGV alone.
private=build-private
mkdir -p "$private"
chmod 0700 "$private"
rsync -a --delete --filter=':- .gitignore' --exclude=/.git ./ "$private/src/"
cmake -S "$private/src" -B "$private/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDAXI_SANITIZE=ON -DDAXI_BENCH=OFF
cmake --build "$private/build-asan" -j "$jobs"
ASAN_OPTIONS=handle_segv=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$private/build-asan" --output-on-failure -j "$jobs"
