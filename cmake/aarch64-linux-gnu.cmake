# Cross-compiles for Linux on ARM64 with Debian's cross toolchain
# (g++-aarch64-linux-gnu) against the arm64 multiarch packages of the
# libraries (libcurl4-openssl-dev:arm64, libssl-dev:arm64). Header-only
# libraries ({fmt}, nlohmann-json, Boost) and the headers of yaml-cpp come
# from the build machine: their files are the same on every architecture.
# libyaml-cpp-dev cannot be installed for two architectures at once, so the
# static yaml-cpp for ARM64 is taken from its package unpacked in
# /opt/tembra-cross/arm64 (scripts/install-deps.sh does that).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and their CMake packages are looked up in the multiarch
# directories /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The header-only packages of the build machine; their package files sit
# in its own multiarch directory.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE _build_multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _build_multiarch)
  set(_build_multiarch x86_64-linux-gnu)
endif()
set(fmt_DIR /usr/lib/${_build_multiarch}/cmake/fmt CACHE PATH "")
set(yaml-cpp_DIR /usr/lib/${_build_multiarch}/cmake/yaml-cpp CACHE PATH "")
set(TEMBRA_CROSS_ROOT /opt/tembra-cross/arm64 CACHE PATH "Unpacked arm64 packages that cannot be installed beside the build machine's")
list(APPEND CMAKE_LIBRARY_PATH ${TEMBRA_CROSS_ROOT}/usr/lib/aarch64-linux-gnu)
set(Boost_DIR /usr/lib/${_build_multiarch}/cmake/Boost-1.74.0 CACHE PATH "")
# The emulator that runs what this toolchain builds (Debian's
# qemu-user-static), for anything that runs a target program.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
