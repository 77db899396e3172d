#include "config/host.h"

#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <limits>

namespace config {

std::string HostnameFromRaw(const std::optional<std::string>& raw) {
  if (!raw) return "Unknown";
  std::string name = raw->substr(0, raw->find('.'));
  for (char& c : name) {
    if (c == '-') c = ' ';
  }
  return name;
}

std::string CpuArchFromMachine(const std::optional<std::string>& machine) {
  if (machine && (*machine == "arm" || *machine == "arm64")) return "ARM64";
  return "AMD64";
}

std::int64_t GibibytesFromBlocks(std::uint64_t blocks, std::uint64_t block_size) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(blocks, block_size, &bytes)) {
    bytes = std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::int64_t>(bytes >> 30);
}

std::string GetHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return HostnameFromRaw(std::nullopt);
  return HostnameFromRaw(std::string(buf));
}

std::string GetCpuArch() {
  utsname uts{};
  if (::uname(&uts) != 0) return CpuArchFromMachine(std::nullopt);
  return CpuArchFromMachine(std::string(uts.machine));
}

std::int64_t GetDiskSpace(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return 0;
  // f_blocks counts fragments of f_frsize bytes.
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return GibibytesFromBlocks(vfs.f_blocks, unit);
}

}  // namespace config
