# TEMBRA_FUZZ=ON builds the libFuzzer targets of fuzz/ (clang++ only): every
# source compiled in the build directory is instrumented for libFuzzer's
# coverage and the address and undefined-behaviour sanitizers, and each
# fuzz/*_fuzz.cpp is linked with libFuzzer's driver against the library
# sources it reaches (fuzz/CMakeLists.txt). Build only the target "fuzz" there.
option(TEMBRA_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang++)" OFF)
if(TEMBRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TEMBRA_FUZZ needs clang++: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(TEMBRA_SANITIZE)
    message(FATAL_ERROR "TEMBRA_FUZZ brings its own sanitizers; leave TEMBRA_SANITIZE empty")
  endif()
  # -O1 with line tables: fast enough to fuzz, quick to build, and reports
  # name the source lines, whatever CMAKE_BUILD_TYPE says. The ignore list
  # is named relative to the build directory, where every compile runs, so
  # that the command line is the same in a clone elsewhere and ccache serves
  # it (ccache hashes the option's text only: fuzz/run.sh has it hash the
  # file's contents too).
  file(RELATIVE_PATH _ignorelist ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/fuzz/sanitizer-ignorelist.txt)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fsanitize-ignorelist=${_ignorelist} -fno-omit-frame-pointer -O1 -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()
