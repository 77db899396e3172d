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
