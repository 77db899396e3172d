#!/usr/bin/env bash
# Builds the libFuzzer targets (one per fuzz/*_fuzz.cpp, see fuzz/CMakeLists.txt)
# with clang++, AddressSanitizer and UndefinedBehaviorSanitizer, then runs
# each in turn for a while:
#
#   fuzz/run.sh [seconds per target=60] [target ...]     e.g. fuzz/run.sh 600 config_fuzz
#
# The targets run side by side, one per processor (FUZZ_JOBS=N for another
# number).
#
# A target starts from its seeds in fuzz/corpus/<name>/ (<name> is the file
# name without "_fuzz.cpp") and keeps what it finds in build-fuzz/corpus/<name>/,
# so a longer run goes on from where the last one stopped. Any finding (a
# crash, a failed check, a leak, an input slower than 10 s) ends that target
# with the fuzzer's report and fails the run once every target has had its
# turn; the input is saved in build-fuzz/findings/. Replay it with
#   build-fuzz/<target> <file>
# FUZZ_SEED=N makes a run repeatable (0, the default: a new seed each run);
# FUZZ_REPLAY="name_fuzz ..." has those targets run their corpus only.
# clang comes with scripts/install-deps.sh --all.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=${FUZZ_OUT:-build-fuzz}

# With ccache, a fresh clone elsewhere (as CI makes) reuses what an earlier
# build compiled: paths are hashed relative to the checkout.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # The sanitizers' ignore list changes what every object holds, but the
  # compile names it by path only.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_EXTRAFILES="$PWD/fuzz/sanitizer-ignorelist.txt"
fi
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DTEMBRA_FUZZ=ON \
  -DTEMBRA_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" --target fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

mkdir -p "$out/findings"
# Runs one target; its verdict goes to $out/<target>.verdict.
fuzz_one() {
  local target=$1 name=${1%_fuzz} log="$out/$1.log" limit
  mkdir -p "$out/corpus/$name"
  # FUZZ_REPLAY names targets that only run their corpus, without mutating it.
  limit=(-max_total_time="$seconds")
  if [[ " ${FUZZ_REPLAY:-} " == *" $target "* ]]; then limit=(-runs=0); fi
  # Inputs up to 1 MiB: text nested tens of thousands of levels deep, enough
  # to exhaust a stack, is 50 KB and more (the seeds nested beyond the depth
  # limit are), and a shorter limit would cut the seeds.
  if "$out/$target" -seed="${FUZZ_SEED:-0}" "${limit[@]}" -timeout=10 -max_len=1048576 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$target-" "$out/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo passed >"$out/$target.verdict"
  else
    echo failed >"$out/$target.verdict"
  fi
}

# Each target is single-threaded; their verdicts are told in order at the
# end.
jobs=${FUZZ_JOBS:-$(nproc)}
running=0
for target in "${targets[@]}"; do
  rm -f "$out/$target.verdict"
  [ -d "fuzz/corpus/${target%_fuzz}" ] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  log="$out/$target.log"
  if [ ! -d "fuzz/corpus/$name" ]; then
    echo "$target: FAILED, no seed corpus in fuzz/corpus/$name/" >&2
    failed=$((failed + 1))
  elif [ "$(cat "$out/$target.verdict" 2>/dev/null)" = passed ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} inputs in $seconds s, no finding"
    passed=$((passed + 1))
  else
    tail -n 60 "$log" >&2
    echo "$target: FAILED (log: $log, input: $out/findings/)" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
