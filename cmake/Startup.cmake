# Start-up time of the executables. Shells run the tool on every Tab
# (`tembra __complete ...`), so what each start costs before main is felt
# most. A position-independent executable carries some 20,000 relative
# relocations that the loader applies at every start, and every page they
# land on is faulted in: unsanitized builds are not position-independent
# (the C library, the stack and the heap keep their random addresses). One
# section per function and per object lets the linker leave out what
# nothing calls (the executables link with --gc-sections).
# Sanitizer builds keep the compiler's defaults: ThreadSanitizer needs a
# position-independent executable.
if(NOT TEMBRA_SANITIZE AND NOT TEMBRA_FUZZ)
  add_compile_options(-fno-pie -ffunction-sections -fdata-sections)
  add_link_options(-no-pie)
endif()
