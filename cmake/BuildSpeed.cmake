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

# The heavy third-party and standard headers the tests include, precompiled
# once for every test binary (tests/CMakeLists.txt). A header left out of the
# list still works; it is parsed per file.
set(TEMBRA_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
