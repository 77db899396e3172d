# Start-up time and size of the executables. Shells run the tool on every
# Tab (`tembra __complete ...`), so what each start costs before main is
# felt most:
# - not position-independent: a PIE carries some 20,000 relative
#   relocations that the loader applies at every start, and the pages it
#   writes them to are faulted in;
# - one section per function and per object, so that the linker drops what
#   nothing calls.
# Sanitizer builds keep the compiler's defaults: ThreadSanitizer needs a
# position-independent executable.
if(NOT TEMBRA_SANITIZE AND NOT TEMBRA_FUZZ)
  add_compile_options(-fno-pie -ffunction-sections -fdata-sections)
  add_link_options(-no-pie -Wl,--gc-sections)
endif()
