#!/usr/bin/env bash
# Installs the Debian packages tembra needs. Safe to run again: apt-get skips
# what is already installed.
#   scripts/install-deps.sh            what building the tool needs
#   scripts/install-deps.sh --all      also what testing, fuzzing, benchmarking, the
#                                      releases and the Windows build need (scripts/test.sh)
#   scripts/install-deps.sh --windows  what building the tool needs, and what building it
#                                      for Windows and testing it under wine need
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
windows=
case "${1:-}" in
  "") ;;
  --all)
    packages+=("${test[@]}")
    windows=1
    ;;
  --windows) windows=1 ;;
  *)
    echo "usage: scripts/install-deps.sh [--all | --windows]" >&2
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

# ---- Windows: the cross toolchain, wine, and the libraries built for it ----
# (with --all and --windows)
if [ -n "$windows" ]; then
  # Debian's mingw-w64 with POSIX threads (std::thread, std::jthread) and
  # 64-bit wine, which runs the tests; wine's Schannel and BCrypt load
  # GnuTLS, which wine only recommends. GoogleTest's sources and what
  # unpacks Debian's source packages (dpkg-dev).
  windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 libgnutls30 googletest dpkg-dev xz-utils)
  installed="$(dpkg-query -W -f='${db:Status-Abbrev}\n' "${windows_packages[@]}" 2>/dev/null | grep -c '^ii' || true)"
  if [ "$installed" -ne ${#windows_packages[@]} ]; then
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${windows_packages[@]}"
  fi
  # curl and yaml-cpp are built for Windows from Debian's source packages,
  # which apt finds only where the sources entries of Debian's archive name
  # the type deb-src besides deb. Each entry that Debian's packages come
  # from gets it: the Nth stanza of a .sources file, line N of a .list file
  # (apt names them so).
  if [ -z "$(apt-get indextargets --format '$(SOURCESENTRY)' 'Created-By: Sources' 'Origin: Debian')" ]; then
    declare -A entries=()
    while IFS= read -r entry; do
      entries["${entry%:*}"]+=" ${entry##*:}"
    done < <(apt-get indextargets --format '$(SOURCESENTRY)' 'Created-By: Packages' 'Origin: Debian' | sort -u)
    if [ ${#entries[@]} -eq 0 ]; then
      echo "install-deps: no sources entry of Debian's archive found to add deb-src to" >&2
      exit 1
    fi
    for file in "${!entries[@]}"; do
      echo "install-deps: adding the type deb-src to Debian's entries in $file"
      edited="$(mktemp)"
      case "$file" in
        *.sources)
          awk -v want="${entries[$file]} " '
            /^[ \t]*$/ { stanza_open = 0; print; next }
            !stanza_open && !/^#/ { stanza_open = 1; stanza++ }
            index(want, " " stanza " ") && /^Types:/ && !/deb-src/ { $0 = $0 " deb-src" }
            { print }' "$file" >"$edited"
          ;;
        *)
          awk -v want="${entries[$file]} " '
            { print }
            index(want, " " NR " ") && /^[ \t]*deb[ \t]/ { sub(/deb/, "deb-src"); print }' "$file" >"$edited"
          ;;
      esac
      # cp keeps the file's owner and mode.
      $SUDO cp "$edited" "$file"
      rm -f "$edited"
    done
  fi
  if ! apt-cache showsrc --only-source curl 2>/dev/null | grep -q '^Version:'; then
    $SUDO apt-get update -qq
  fi
  # Built as the user who runs this, into that user's cache.
  "$(dirname "$0")/windows-deps"
fi
