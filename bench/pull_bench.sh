#!/usr/bin/env bash
# Builds the pull benchmark optimised and runs it: several hundred megabytes
# of image-pull progress JSON from the fake Docker daemon over a Unix socket
# through PullImage. Reports throughput and peak memory; the target is at
# least 100 MiB/s and a peak that does not grow with the stream.
#   bench/pull_bench.sh [megabytes=512] [layers=8]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target pull_bench -j"$(nproc)"
"$build/bench/pull_bench" "${1:-512}" "${2:-8}"
