# The seam check: the operating system is reached only through the seam
# files (<name>_posix.cpp, <name>_windows.cpp and their private
# <name>_posix.h, <name>_windows.h). Every other source of the tool, listed
# one per line in LIST_FILE, may include no header of an operating system
# and test no platform macro; core/os.h alone tells the platform the build
# is for. Run by the build (target seam_check):
#   cmake -DLIST_FILE=<file> -DSOURCE_DIR=<dir> -P cmake/SeamCheck.cmake
# Headers of the C and C++ standards (<csignal>, <cerrno>) and of the
# portable libraries (Boost.Asio, curl) are not the operating system's.
set(_os_headers
  "windows\\.h" "winsock2?\\.h" "ws2tcpip\\.h" "aclapi\\.h" "sddl\\.h" "shellapi\\.h" "shlobj\\.h"
  "io\\.h" "direct\\.h" "process\\.h" "conio\\.h" "wincrypt\\.h" "bcrypt\\.h" "ntstatus\\.h"
  "unistd\\.h" "fcntl\\.h" "signal\\.h" "termios\\.h" "dlfcn\\.h" "pwd\\.h" "grp\\.h" "poll\\.h"
  "netdb\\.h" "dirent\\.h" "spawn\\.h" "sys/[a-z_]+\\.h" "netinet/[a-z_]+\\.h" "arpa/[a-z_]+\\.h"
  "linux/[a-z_]+\\.h")
list(JOIN _os_headers "|" _os_header_pattern)
set(_include_pattern "^[ \t]*#[ \t]*include[ \t]*<(${_os_header_pattern})>")
set(_macro_pattern "(_WIN32|_WIN64|__linux__|__APPLE__|__unix__|__MINGW32__|__MINGW64__|__CYGWIN__|_MSC_VER)")

file(STRINGS "${LIST_FILE}" _files)
set(_found)
foreach(_file ${_files})
  if(_file MATCHES "_(posix|windows)\\.(cpp|h)$")
    continue()
  endif()
  file(RELATIVE_PATH _shown "${SOURCE_DIR}" "${_file}")
  file(STRINGS "${_file}" _lines REGEX "${_include_pattern}")
  foreach(_line ${_lines})
    list(APPEND _found "${_shown}: ${_line}")
  endforeach()
  if(NOT _shown STREQUAL "src/core/os.h")
    file(STRINGS "${_file}" _lines REGEX "${_macro_pattern}")
    foreach(_line ${_lines})
      list(APPEND _found "${_shown}: ${_line}")
    endforeach()
  endif()
endforeach()
if(_found)
  list(JOIN _found "\n  " _shown)
  message(FATAL_ERROR "The operating system is reached outside its seam files "
    "(<name>_posix.cpp, <name>_windows.cpp):\n  ${_shown}")
endif()
