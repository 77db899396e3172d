#!/usr/bin/env bash
# Start-up cost of the tool, side by side with the floor and with a peer:
# times /bin/true, `tembra --help`, a completion request as shells send it on
# every Tab, `tembra info` and `docker --help` (the Docker command-line client,
# when installed) with hyperfine, and reports the median wall time of each,
# its ratio to /bin/true, and its peak resident memory. It also reports the
# size of the stripped executable; then the same start-ups measured in
# interleaved rounds (bench/spawn_rounds.cpp). A script to run by hand, not
# a test.
#   bench/startup.sh [runs=500]
# Targets: --help and the completion request at most 1.5 times /bin/true; the
# stripped executable at most 4 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tembra spawn_rounds hello_floor -j"$(nproc)" >&2

# The executable as it is published: stripped.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tembra="$work/tembra"
strip --strip-all -o "$tembra" "$build/tembra"

# A private home directory: the configuration exists after the warm-up, as
# it does for a user, and the user's own file is never touched.
mkdir "$work/home"
export HOME=$work/home NO_COLOR=1

names=("/bin/true" "tembra --help" "tembra __complete up --" "tembra info")
commands=("/bin/true" "$tembra --help" "$tembra __complete up --" "$tembra info")
if command -v docker >/dev/null; then
  names+=("docker --help")
  commands+=("$(command -v docker) --help")
fi

json="$work/hyperfine.json"
hyperfine --shell=none --warmup 50 --runs "$runs" --export-json "$json" --output=null "${commands[@]}" >/dev/null

printf '%-26s %12s %10s %12s\n' command "median (ms)" "x true" "peak (MiB)"
for i in "${!commands[@]}"; do
  read -r median ratio < <(python3 -c '
import json, sys
results = json.load(open(sys.argv[1]))["results"]
i = int(sys.argv[2])
print("%.3f %.2f" % (results[i]["median"] * 1000, results[i]["median"] / results[0]["median"]))' "$json" "$i")
  # Peak resident set size over a sample of runs, from GNU time (KiB).
  peak_kib=0
  for _ in $(seq 1 30); do
    # shellcheck disable=SC2086 # the command is words on purpose
    kib=$(/usr/bin/time -f '%M' ${commands[$i]} 2>&1 >/dev/null | tail -n 1)
    ((kib > peak_kib)) && peak_kib=$kib
  done
  peak=$(python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1024))' "$peak_kib")
  printf '%-26s %12s %10s %12s\n' "${names[$i]}" "$median" "$ratio" "$peak"
done
printf '\nstripped executable: %s bytes\n' "$(stat -c %s "$tembra")"

# The same start-ups in interleaved rounds (every command once per round),
# beside a C++ hello world built, hardened and linked as the tool is
# (bench/hello_floor.cpp): the floor for a program of this kind. On a busy
# or virtual machine these ratios are the steadier ones.
strip --strip-all -o "$work/hello" "$build/bench/hello_floor"
printf '\ninterleaved rounds (%s):\n' "$runs"
"$build/bench/spawn_rounds" "$runs" /bin/true :: "$work/hello" :: "$tembra" --help :: "$tembra" __complete up --
