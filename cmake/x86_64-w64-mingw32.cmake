# Cross-compiles for Windows on x86-64 with Debian's mingw-w64, POSIX threads
# variant (std::thread, std::jthread and std::filesystem work), into static
# executables that need no DLL beyond Windows' own: the C++ runtime,
# winpthreads, curl and yaml-cpp are linked in. curl and yaml-cpp (and
# GoogleTest for the tests) are built for Windows from Debian's source
# packages by scripts/install-deps.sh --windows (scripts/windows-deps) into a
# prefix of their own, found here. Header-only libraries (nlohmann-json,
# Boost.Asio and Beast, {fmt} header-only) come from the build machine. The
# executables run under wine (scripts/wine), also for ctest.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The libraries built for Windows: the prefix that scripts/windows-deps last
# built or found complete, named in <cache>/tembra/windows-deps/current
# (cache: $XDG_CACHE_HOME, else ~/.cache), unless given. A build directory
# keeps the prefix it was configured with.
if(NOT TEMBRA_WINDOWS_DEPS)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_tembra_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(_tembra_cache "$ENV{HOME}/.cache")
  endif()
  set(_tembra_current "${_tembra_cache}/tembra/windows-deps/current")
  if(NOT EXISTS "${_tembra_current}")
    message(FATAL_ERROR "The libraries for Windows are not built (no ${_tembra_current}): "
      "run scripts/install-deps.sh --windows, or set TEMBRA_WINDOWS_DEPS")
  endif()
  file(STRINGS "${_tembra_current}" TEMBRA_WINDOWS_DEPS LIMIT_COUNT 1)
endif()
set(TEMBRA_WINDOWS_DEPS "${TEMBRA_WINDOWS_DEPS}" CACHE PATH "Prefix of the libraries built for Windows")

# Libraries, headers and CMake packages for the target are looked up in the
# compiler's own tree and in that prefix only, never in the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TEMBRA_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only packages of the build machine: their CMake packages name
# /usr/include, which C++ compiles search after the compiler's own
# directories (so CMake leaves it off their command lines). The C library's
# headers there do not compile for Windows: a POSIX header that mingw-w64
# lacks fails at its first include of <sys/cdefs.h>.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE _tembra_build_multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _tembra_build_multiarch)
  set(_tembra_build_multiarch x86_64-linux-gnu)
endif()
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "")
set(fmt_DIR /usr/lib/${_tembra_build_multiarch}/cmake/fmt CACHE PATH "")
set(Boost_DIR /usr/lib/${_tembra_build_multiarch}/cmake/Boost-1.74.0 CACHE PATH "")
set(boost_headers_DIR /usr/lib/${_tembra_build_multiarch}/cmake/boost_headers-1.74.0 CACHE PATH "")

# curl is a static library (its CMake package says so; its pkg-config file
# does not), {fmt} is header-only (no Windows build of libfmt).
set(CMAKE_C_FLAGS_INIT "-DCURL_STATICLIB")
set(CMAKE_CXX_FLAGS_INIT "-DCURL_STATICLIB -DFMT_HEADER_ONLY -idirafter /usr/include")
# Everything static; no time stamp in the PE header, so that one commit
# builds to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Linked into every executable, after its own libraries: CMake's defaults and
# what static curl with Schannel needs (sockets, IDN normalisation, the
# certificate store, CNG, SSPI, timers).
set(_tembra_windows_libraries "-lws2_32 -lnormaliz -lcrypt32 -lbcrypt -lsecur32 -lwinmm -ladvapi32 -lkernel32 \
-luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32")
set(CMAKE_C_STANDARD_LIBRARIES "${_tembra_windows_libraries}" CACHE STRING "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_tembra_windows_libraries}" CACHE STRING
  "Libraries linked into every C++ program")

# What runs the built programs (tests, test discovery): wine in a prefix of
# this build directory, which scripts/wine makes on first use from a
# template kept in the cache. `scripts/wine --prefix <it> --start` before a
# test stage keeps one wineserver alive for it (0.03 s per run instead of
# 0.7 s); `--stop` ends it.
get_filename_component(_tembra_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(TEMBRA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the built programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tembra_source_dir}/scripts/wine" --prefix "${TEMBRA_WINEPREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEMBRA_WINDOWS_DEPS TEMBRA_WINEPREFIX)
