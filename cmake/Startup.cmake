# Start-up time of the executables. Shells run the tool on every Tab
# (`tembra __complete ...`), so what each start costs before main is felt
# most. One section per function and per object lets the linker leave out
# what nothing calls (the executables link with --gc-sections).
#
# The optimised builds are position-independent (cmake/Hardening.cmake).
# Other unsanitized builds are not: a position-independent executable
# carries some 20,000 relative relocations that the loader applies at every
# start (the C library, the stack and the heap keep their random addresses
# either way). Sanitizer builds keep the compiler's defaults:
# ThreadSanitizer needs a position-independent executable.
if(NOT TEMBRA_SANITIZE AND NOT TEMBRA_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  if(NOT TEMBRA_PIE)
    add_compile_options(-fno-pie)
    add_link_options(-no-pie)
  endif()
endif()
