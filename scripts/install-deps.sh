#!/usr/bin/env bash
# Installs the Debian packages tembra needs. Safe to run again: apt-get skips
# what is already installed.
#   scripts/install-deps.sh         what building the tool needs
#   scripts/install-deps.sh --all   also what testing, fuzzing and benchmarking need (scripts/test.sh)
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
# Building the tool.
build=(
  build-essential cmake ninja-build ccache pkg-config
  libcurl4-openssl-dev libssl-dev libyaml-cpp-dev nlohmann-json3-dev libfmt-dev libboost-dev
)
# Testing, fuzzing and benchmarking.
test=(
  clang-format libgtest-dev libgmock-dev
  # the libFuzzer targets of fuzz/: clang and its sanitizer and fuzzer runtimes
  clang libclang-rt-14-dev
  # test, demo and benchmark tools: shells for completion tests, namespaces
  # (tests and scripts/demo), timing, and the profiler scripts/startup-order
  # runs the start path under
  bash-completion zsh fish iproute2 util-linux hyperfine time python3 valgrind
  # the end-to-end journey on a real Docker daemon: Debian's daemon and CLI,
  # a local registry as its mirror, and a static busybox for the engine images
  docker.io docker-registry busybox-static
)
packages=("${build[@]}")
case "${1:-}" in
  "") ;;
  --all) packages+=("${test[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [--all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
