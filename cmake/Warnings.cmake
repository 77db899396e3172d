# Warnings for our own code only; third-party headers are included as system headers.
add_library(tembra_warnings INTERFACE)
target_compile_options(tembra_warnings INTERFACE -Wall -Wextra -Wpedantic)
