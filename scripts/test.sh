#!/usr/bin/env bash
# Runs every test, stage by stage, and prints each stage's duration at the
# end: installs every package and builds the libraries for Windows
# (scripts/install-deps.sh --all), checks the formatting of every source,
# builds and checks the release files (Linux on amd64 and arm64 with their
# Debian packages, and Windows on amd64) (scripts/check-release), runs each libFuzzer target of fuzz/
# for 5 seconds on its seed corpus, builds the whole suite
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs it (the
# real-daemon journey included), then builds the threaded parts (the test
# binaries named in TEMBRA_THREADED_TESTS, tests/CMakeLists.txt) with
# ThreadSanitizer and runs those, and beside them builds tembra.exe for
# Windows and runs its tests and journeys under wine, against tembra-sim too
# (scripts/windows-check).
# Warnings are errors.
#
# With ccache installed every build goes through it, keyed relative to this
# checkout (CCACHE_BASEDIR, and objects name their sources relative to it;
# see cmake/BuildSpeed.cmake): a second run, even from a fresh clone in
# another folder, compiles little. The cache is ccache's own
# (~/.cache/ccache unless configured otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

names=()
seconds=()
stage=
stage_started=$SECONDS
# stage NAME: ends the stage under way and starts the next one.
stage() {
  if [ -n "$stage" ]; then
    names+=("$stage")
    seconds+=($((SECONDS - stage_started)))
  fi
  stage=$1
  stage_started=$SECONDS
  if [ -n "$stage" ]; then echo "== $stage"; fi
}
summary() {
  local status=$? i
  # A stage that failed leaves the Windows stage nobody waits for.
  if [ -n "${windows_pid:-}" ]; then kill "$windows_pid" 2>/dev/null || true; fi
  stage ""
  echo
  printf '%-58s %7s\n' "stage" "seconds"
  for i in "${!names[@]}"; do printf '%-58s %7d\n' "${names[$i]}" "${seconds[$i]}"; done
  printf '%-58s %7d\n' "total" "$SECONDS"
  if [ "$status" -ne 0 ]; then echo "test: FAILED in its last stage (exit status $status)"; fi
}
trap summary EXIT

stage "Packages"
bash scripts/install-deps.sh --all
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

stage "Formatting"
scripts/format.sh --check

stage "Releases: Linux (amd64, arm64, .deb), Windows amd64, twice"
scripts/check-release "$root/build-release"
# The end-to-end update tests update copies of the tool to these files.
export TEMBRA_RELEASE_DIR="$root/build-release"

stage "libFuzzer targets, 5 s each"
FUZZ_SEED=1 fuzz/run.sh 5

# The sanitizer builds: the tests and what they run, no benchmarks. Line
# tables only (-g1): the sanitizers' reports name functions, files and lines,
# and each source compiles some 13 % faster than with full debug information.
sanitizer_build() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTEMBRA_SANITIZE="$2" \
    -DTEMBRA_BUILD_TESTS=ON -DTEMBRA_BUILD_BENCH=OFF -DTEMBRA_WERROR=ON >/dev/null
}

stage "AddressSanitizer + UndefinedBehaviorSanitizer: build"
sanitizer_build build-asan address,undefined
cmake --build build-asan -j"$jobs"

# Two tests per processor: most of them spend their time waiting (on the
# built tool's paced steps, on fakes, on timeouts), so this halves the
# stage, and every test holds under that load.
stage "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$((jobs * 2))")

# The Windows stage runs beside the ThreadSanitizer stages: both spend
# much of their time waiting (on wine, the simulator, the threaded tests'
# timers), so together they take little more than the longer of the two.
# Its output is shown when it has ended, with its own time.
windows_log="$(mktemp)"
windows_started=$SECONDS
(
  status=0
  scripts/windows-check "$root/build-asan" "$root/build-windows" >"$windows_log" 2>&1 || status=$?
  echo $((SECONDS - windows_started)) >"$windows_log.seconds"
  exit "$status"
) &
windows_pid=$!

stage "ThreadSanitizer: build of the threaded parts"
sanitizer_build build-tsan thread
cmake --build build-tsan -j"$jobs" --target tembra_tsan_tests

stage "ThreadSanitizer: the threaded parts' tests"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j"$jobs" -L tsan)

stage "Windows: waited for (begun beside ThreadSanitizer)"
windows_status=0
wait "$windows_pid" || windows_status=$?
windows_pid=
cat "$windows_log"
names+=("Windows: tembra.exe, tests, journeys (its own time)")
seconds+=("$(cat "$windows_log.seconds")")
rm -f "$windows_log" "$windows_log.seconds"
exit "$windows_status"
