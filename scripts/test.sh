#!/usr/bin/env bash
# Runs every test: installs the build dependencies, checks the formatting of
# every source, runs each libFuzzer target of fuzz/ for 15 seconds on its seed
# corpus, builds the whole suite with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it, then builds the threaded parts
# (console, core, net, docker, the engine clients, the platforms, self-update,
# the fakes, the simulator and the commands that drive them) with
# ThreadSanitizer and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== Formatting"
scripts/format.sh --check

echo "== Releases: amd64 and arm64 builds and Debian packages, checked (arm64 under emulation) and built twice to compare"
scripts/check-release "$PWD/build-release"
# The end-to-end update tests update copies of the tool to these files.
export TEMBRA_RELEASE_DIR="$PWD/build-release"

echo "== libFuzzer targets, 15 s each"
FUZZ_SEED=1 fuzz/run.sh 15

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTEMBRA_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

echo "== ThreadSanitizer: progress, task runner, context, HTTP, WebSocket, Docker, engine, platforms, self-update, fakes, simulator, commands"
tsan_targets=(test_console test_core test_net test_docker test_engine test_platform test_update test_fakes test_sim test_cmd)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTEMBRA_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j"$jobs" -L tsan)
