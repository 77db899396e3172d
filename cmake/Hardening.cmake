# Hardening of the optimised builds (Release, RelWithDebInfo, MinSizeRel):
# the tool parses what the network sends, often as root, so every object of
# the executables, the library's included, is built with Debian's hardening
# flags: those `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags`
# gives on Debian 12 (where PIE is the compiler's default, named here all
# the same), and stack-clash and CET protection, which later releases of
# dpkg add to them:
#
#   pie             -fPIE, linked -pie: the executable's own code and data
#                   load at a random address too, not only the C library,
#                   the stack and the heap
#   relro, bindnow  -z relro -z now: every symbol bound at start, then the
#                   relocated data and the whole GOT read-only
#   stackprotector  -fstack-protector-strong: a canary in every frame with
#                   an array or an address taken
#   fortify         -D_FORTIFY_SOURCE=2: the C library's checked string and
#                   memory functions where the compiler knows the sizes
#   stackclash      -fstack-clash-protection: large frames probed page by
#                   page, so no allocation jumps the stack's guard page
#   cfprotection    -fcf-protection (x86-64 only): indirect-branch targets
#                   and shadow-stack markers (CET); the executable claims
#                   CET only when every object it links does, and Debian
#                   12's C start files and yaml-cpp do not, so this prepares
#                   the tool's own code for it
#   format          -Wformat -Werror=format-security: no printf-style call
#                   with a format that is not a literal
#
# Windows executables (PE) have their own forms, or need none:
#
#   pie             --dynamicbase --high-entropy-va --nxcompat: ASLR for
#                   the image, with 64-bit entropy, and no executable data
#   relro, bindnow  nothing: the loader binds every import at start, and the
#                   import table has no lazy binding to protect
#   stackprotector  the same flag, also at link time (libssp)
#   fortify         the same definition (mingw-w64 with libssp)
#   stackclash      nothing: Windows probes every large frame (__chkstk),
#                   and GCC 12 cannot combine the flag with SEH unwinding
#   cfprotection    nothing: Windows' CET needs markers mingw-w64's linker
#                   does not write
#
# TEMBRA_HARDENING names the features to use: "all" (the default), or a
# list of the names above (empty: none), for measuring what each costs.
# The sanitizer and fuzz builds are left as they are, whatever their build
# type: the sanitizers' run-times intercept the plain C library functions
# but not most of the checked variants (__memcpy_chk, ...) that
# _FORTIFY_SOURCE calls instead, so it would hide what they find, and
# ThreadSanitizer makes its own position-independent executable.
set(TEMBRA_HARDENING_FEATURES pie relro bindnow stackprotector fortify stackclash cfprotection format)
set(TEMBRA_HARDENING "all" CACHE STRING
  "Hardening of optimised builds: all, or a list of ${TEMBRA_HARDENING_FEATURES} (empty: none)")
if(TEMBRA_HARDENING STREQUAL "all")
  set(_hardening ${TEMBRA_HARDENING_FEATURES})
else()
  string(REPLACE "," ";" _hardening "${TEMBRA_HARDENING}")
endif()
foreach(_feature IN LISTS _hardening)
  if(NOT _feature IN_LIST TEMBRA_HARDENING_FEATURES)
    message(FATAL_ERROR "TEMBRA_HARDENING: unknown feature ${_feature} (all, or a list of ${TEMBRA_HARDENING_FEATURES})")
  endif()
endforeach()

string(TOUPPER "${CMAKE_BUILD_TYPE}" _build_type)
if(NOT _build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$" OR TEMBRA_SANITIZE OR TEMBRA_FUZZ)
  set(_hardening)
endif()

# TEMBRA_PIE tells cmake/Startup.cmake that the executables are
# position-independent.
set(TEMBRA_PIE OFF)
if("pie" IN_LIST _hardening)
  if(WIN32)
    add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
  else()
    set(TEMBRA_PIE ON)
    add_compile_options(-fPIE)
    add_link_options(-pie)
  endif()
endif()
if("relro" IN_LIST _hardening AND NOT WIN32)
  add_link_options(LINKER:-z,relro)
endif()
if("bindnow" IN_LIST _hardening AND NOT WIN32)
  add_link_options(LINKER:-z,now)
endif()
if("stackprotector" IN_LIST _hardening)
  add_compile_options(-fstack-protector-strong)
  if(WIN32)
    add_link_options(-fstack-protector-strong)
  endif()
endif()
# TEMBRA_FORTIFY tells tests/CMakeLists.txt that _FORTIFY_SOURCE is on.
set(TEMBRA_FORTIFY OFF)
if("fortify" IN_LIST _hardening)
  set(TEMBRA_FORTIFY ON)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
if("stackclash" IN_LIST _hardening AND NOT WIN32)
  add_compile_options(-fstack-clash-protection)
endif()
if("cfprotection" IN_LIST _hardening AND NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_compile_options(-fcf-protection)
endif()
if("format" IN_LIST _hardening)
  add_compile_options(-Wformat -Werror=format-security)
endif()
