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

# ---- Releases: scripts/release and scripts/check-release ----
# (with --all only: building the tool needs none of it)
if [ "${1:-}" = "--all" ]; then
  # The arm64 release is cross-compiled with Debian's cross toolchain against
  # the arm64 packages of libcurl and OpenSSL (their headers; the tool loads
  # the libraries at run time), runs under qemu-user-static in the checks,
  # and both releases are made into Debian packages (dpkg-dev) that lintian
  # and man-db check.
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -qq
  fi
  release_packages=(g++-aarch64-linux-gnu libcurl4-openssl-dev:arm64 libssl-dev:arm64 qemu-user-static
    dpkg-dev lintian man-db file)
  installed="$(dpkg-query -W -f='${db:Status-Abbrev}\n' "${release_packages[@]}" 2>/dev/null | grep -c '^ii' || true)"
  if [ "$installed" -ne ${#release_packages[@]} ]; then
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${release_packages[@]}"
  fi
  # libyaml-cpp-dev cannot be installed for two architectures at once (it
  # would replace the build machine's): the arm64 package is unpacked into
  # /opt/tembra-cross/arm64 instead, where cmake/aarch64-linux-gnu.cmake takes
  # its static library from.
  if [ ! -f /opt/tembra-cross/arm64/usr/lib/aarch64-linux-gnu/libyaml-cpp.a ]; then
    download="$(mktemp -d)"
    chmod 0755 "$download"
    (cd "$download" && apt-get download -qq libyaml-cpp-dev:arm64)
    $SUDO mkdir -p /opt/tembra-cross/arm64
    $SUDO dpkg-deb -x "$download"/libyaml-cpp-dev_*_arm64.deb /opt/tembra-cross/arm64
    rm -rf "$download"
  fi
fi
