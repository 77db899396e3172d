#!/usr/bin/env bash
# Following an image pull's progress stream: CPU time and peak memory of the
# tool's pull (DockerService::PullImage onto a progress line, as `up` shows
# it), of `docker pull` (the Docker command-line client) and of the floor,
# curl receiving the same bytes and dropping them; each on a pseudo-terminal
# and on a pipe, from one fake daemon running in a process of its own. CPU
# time is given per 100 MiB of progress messages; the tool also pulls a tenth
# of the stream, to show that its memory does not grow with the stream. A
# script to run by hand, not a test.
#   bench/pull_compare.sh [megabytes=300]
# Targets: the tool's memory flat, its CPU at most three times the floor.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-300}
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target pull_compare -j"$(nproc)" >&2
bench=$(realpath "$build/bench/pull_compare")

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

serve() {  # megabytes
  if [ -n "$server" ]; then kill "$server"; wait "$server" || true; fi
  rm -f "$work/docker.sock" "$work/serve.log"
  "$bench" serve "$work/docker.sock" "$1" >"$work/serve.log" &
  server=$!
  for _ in $(seq 1 200); do
    grep -q '^serving' "$work/serve.log" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the fake daemon did not start" >&2
  exit 1
}

# measure NAME OUTPUT MEGABYTES COMMAND...: one run of COMMAND with its
# standard output on a pseudo-terminal (OUTPUT=pty) or a pipe (OUTPUT=pipe).
measure() {
  local name=$1 output=$2 megabytes=$3
  shift 3
  local times="$work/time.txt"
  if [ "$output" = pty ]; then
    script -qec "$(printf '%q ' /usr/bin/time -f '%U %S %M' -o "$times" "$@")" /dev/null >/dev/null
  else
    /usr/bin/time -f '%U %S %M' -o "$times" "$@" | cat >/dev/null
  fi
  local user sys kib
  read -r user sys kib <"$times"
  python3 -c '
import sys
name, output, mb, user, sys_, kib = sys.argv[1:]
cpu = (float(user) + float(sys_)) * 1000 * 100 / float(mb)
print("%-14s %-5s %7s %16.0f %12.1f" % (name, output, mb, cpu, int(kib) / 1024))' \
    "$name" "$output" "$megabytes" "$user" "$sys" "$kib"
}

url='http://localhost/v1.44/images/create?fromImage=tembra%2Fbench&tag=latest'
printf '%-14s %-5s %7s %16s %12s\n' pull output MiB "CPU ms/100 MiB" "peak (MiB)"
serve "$((mb / 10))"
for output in pty pipe; do measure tembra "$output" "$((mb / 10))" "$bench" pull "$work/docker.sock"; done
serve "$mb"
measure floor pipe "$mb" curl -sS --unix-socket "$work/docker.sock" -X POST "$url" -o /dev/null
for output in pty pipe; do measure tembra "$output" "$mb" "$bench" pull "$work/docker.sock"; done
if command -v docker >/dev/null; then
  for output in pty pipe; do
    measure "docker pull" "$output" "$mb" env DOCKER_HOST="unix://$work/docker.sock" docker pull tembra/bench:latest
  done
fi
