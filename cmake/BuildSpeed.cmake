# How fast the tree builds, and how well a compiler cache serves it.
#
# ccache runs each compile when it is installed (CMAKE_CXX_COMPILER_LAUNCHER
# set by hand wins). The precompiled headers of the tests are only cached with
# the sloppiness set here: their defines and time macros are checked by the
# compiler, and a header made a moment ago is fine.
if(NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TEMBRA_CCACHE ccache)
  if(TEMBRA_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${TEMBRA_CCACHE}
      CACHE STRING "Runs each compile: ccache when it is installed")
  endif()
endif()

# Objects name sources relative to the checkout (also __FILE__ in asserts and
# test failures): a clone in another folder compiles the same objects and
# hits the same cache entries.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# The library's sources are compiled eight at a time, as one file each
# (CMake's unity build): the templates they share (JSON, {fmt}, the standard
# library) are then compiled once per eight sources instead of once per
# source, which halves the time of building the tool. Names private to a
# source (anonymous namespaces, statics) must therefore differ between the
# sources of a layer. Off: one compile per source, quicker when one file
# changes.
option(TEMBRA_UNITY_BUILD "Compile the library's sources eight at a time" ON)

# The heavy third-party and standard headers that most of the tool's sources
# include, precompiled once for every layer of the library (CMakeLists.txt).
# Parsing them was a third of each source's compile time.
set(TEMBRA_LIB_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <chrono> <functional> <map> <memory> <optional> <string> <string_view> <vector>)

# The heavy third-party and standard headers the tests include, precompiled
# once for every test binary (tests/CMakeLists.txt). A header left out of the
# list still works; it is parsed per file.
set(TEMBRA_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
