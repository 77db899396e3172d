# Warnings for our own code only; third-party headers are included as system headers.
add_library(tembra_warnings INTERFACE)
# Designated initializers leave fields to their default member initializers on
# purpose, so the missing-initializer warning is off.
target_compile_options(tembra_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# Warnings fail the build with TEMBRA_WERROR=ON (scripts/test.sh sets it).
option(TEMBRA_WERROR "Treat warnings in our own code as errors" OFF)
if(TEMBRA_WERROR)
  target_compile_options(tembra_warnings INTERFACE -Werror)
endif()
# GCC warns that ThreadSanitizer does not model the fences in Boost.Asio's
# headers (-Wtsan); net/websocket.cpp is the one source that includes them.
if(TEMBRA_WERROR AND TEMBRA_SANITIZE MATCHES "thread")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/net/websocket.cpp PROPERTIES COMPILE_OPTIONS -Wno-error=tsan)
endif()
