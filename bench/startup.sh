#!/usr/bin/env bash
# Start-up cost of the tool: times `tembra --help` and `tembra info` with
# hyperfine over many runs and reports the median wall time and the peak
# resident memory of each. A script to run by hand, not a test.
#   bench/startup.sh [runs=300]
# The target on the development machines: --help under 5 ms median and
# under 12 MiB peak.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tembra -j"$(nproc)" >&2
tembra=$(realpath "$build/tembra")

# A private home directory: the configuration exists after the warm-up, as
# it does for a user, and the user's own file is never touched.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home NO_COLOR=1

printf '%-16s %14s %14s\n' command "median (ms)" "peak (MiB)"
for args in "--help" "info"; do
  json="$home/hyperfine.json"
  hyperfine --shell=none --warmup 20 --runs "$runs" --export-json "$json" \
    --output=null "$tembra $args" >/dev/null
  median_ms=$(python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$json")
  # Peak resident set size over a sample of runs, from GNU time (KiB).
  peak_kib=0
  for _ in $(seq 1 50); do
    kib=$(/usr/bin/time -f '%M' "$tembra" $args 2>&1 >/dev/null | tail -n 1)
    (( kib > peak_kib )) && peak_kib=$kib
  done
  peak_mib=$(python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1024))' "$peak_kib")
  printf '%-16s %14s %14s\n' "tembra $args" "$median_ms" "$peak_mib"
done
