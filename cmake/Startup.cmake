# Start-up time of the executables. Shells run the tool on every Tab
# (`tembra __complete ...`), so what each start costs before main is felt
# most. One section per function and per object lets the linker leave out
# what nothing calls (the executables link with --gc-sections).
#
# The optimised builds are position-independent (cmake/Hardening.cmake),
# which costs each start some 3,600 relative relocations that the loader
# applies, about ten pages of pointers it writes and so faults in, and some
# 50,000 instructions (bench/RESULTS.md). The other unsanitized builds
# (Debug) are not, and start without that cost; the C library, the stack
# and the heap have random addresses either way. Sanitizer builds keep the
# compiler's defaults: ThreadSanitizer needs a position-independent
# executable.
if(NOT TEMBRA_SANITIZE AND NOT TEMBRA_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  if(NOT TEMBRA_PIE)
    add_compile_options(-fno-pie)
    add_link_options(-no-pie)
  endif()
endif()
