/*
 * Answers the host questions with plain POSIX calls: gethostname, uname, statvfs and the password
 * database, each filling a buffer of its own, so calls from different threads share nothing. The
 * executable is named by the /proc link alone, without reading it.
 */
#include <limits.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "core/host.h"

namespace core {

std::optional<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps its last zeroed byte, so the name stays terminated
  // even when a long one is cut without a terminator.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> MachineArchitecture() {
  utsname uts{};
  if (::uname(&uts) != 0) return std::nullopt;
  return std::string(uts.machine);
}

std::optional<FileSystemSize> FileSystemSizeOf(const std::string& path) {
  struct statvfs vfs {};
  // A missing path makes statvfs fail and gives nullopt; below, a zero fragment size falls back to
  // f_bsize.
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_blocks counts fragments of f_frsize bytes.
  return FileSystemSize{.blocks = vfs.f_blocks, .block_size = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize};
}

const char* HomeVariable() { return "HOME"; }

std::optional<std::string> AccountHomeDirectory() {
  // The 16384 bytes hold the strings the entry points into; a larger entry makes getpwuid_r fail
  // and the answer is nullopt, with no retry.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when no entry exists for the uid, so both are
  // checked.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// No system call is made: the same string comes back every time.
std::string RunningExecutable() { return "/proc/self/exe"; }

}  // namespace core
