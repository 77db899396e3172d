#!/usr/bin/env bash
# What each hardening flag of the optimised builds (cmake/Hardening.cmake)
# costs at start-up: builds the tool as Release once with no hardening,
# once per flag alone (full RELRO is relro and bindnow together) and once
# with all of it, strips each, and measures `tembra --help` of each: the
# minor page faults (GNU time, the median of 21 runs), the instructions
# executed (callgrind), the stripped size, and the wall and CPU time in
# interleaved rounds beside /bin/true (bench/spawn_rounds.cpp). A script to
# run by hand, not a test; the builds are kept for the next run.
#   bench/hardening.sh [runs=1000]
# BUILD_PREFIX (default build-hardening-) names the build trees: <prefix><variant>.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
prefix=${BUILD_PREFIX:-build-hardening-}
variants=(none pie relro,bindnow stackprotector fortify stackclash cfprotection all)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# spawn_rounds needs nothing of the tree: no test build for it.
c++ -O2 -std=c++20 -o "$work/spawn_rounds" bench/spawn_rounds.cpp

unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
names=()
for variant in "${variants[@]}"; do
  name=${variant//,/+}
  build="$prefix${variant//,/-}"
  features=$variant
  if [ "$variant" = none ]; then features=; fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEMBRA_BUILD_TESTS=OFF \
    "-DTEMBRA_HARDENING=$features" >/dev/null
  nice cmake --build "$build" --target tembra -j"$(nproc)" >&2
  strip --strip-all -o "$work/$name" "$build/tembra"
  names+=("$name")
done

# A private home directory holding the configuration, as a user's does.
mkdir "$work/home"
export HOME=$work/home NO_COLOR=1
"$work/none" info >/dev/null

printf '%-26s %12s %14s %12s\n' "hardening" "page faults" "instructions" "size"
for name in "${names[@]}"; do
  faults=$(for _ in $(seq 1 21); do /usr/bin/time -f '%R' "$work/$name" --help 2>&1 >/dev/null | tail -n 1; done |
    sort -n | sed -n 11p)
  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$work/$name" --help 2>&1 >/dev/null |
    sed -n 's/.*Collected : *//p')
  printf '%-26s %12s %14s %12s\n' "$name" "$faults" "$instructions" "$(stat -c %s "$work/$name")"
done

# Every build once per round, so that drift of the machine's load weighs on
# all alike.
printf '\ninterleaved rounds (%s), --help:\n' "$runs"
rounds=("$work/spawn_rounds" "$runs" /bin/true)
for name in "${names[@]}"; do rounds+=(:: "$work/$name" --help); done
"${rounds[@]}"
