/*
 * Turns raw host queries into display values with fixed fallbacks: each getter passes one core
 * query's optional result to a pure mapping, which can be tested without the system.
 */
#include "config/host.h"

#include <limits>

#include "core/host.h"

namespace config {

std::string HostnameFromRaw(const std::optional<std::string>& raw) {
  if (!raw) return "Unknown";
  // With no dot, find gives npos and the whole name is kept, so "web-01.lan" becomes "web 01".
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
  // Capped at 2^64 - 1 bytes, the shift by 30 leaves less than 2^34, so the cast to int64 never
  // turns negative.
  if (__builtin_mul_overflow(blocks, block_size, &bytes)) {
    bytes = std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::int64_t>(bytes >> 30);
}

std::string GetHostname() { return HostnameFromRaw(core::HostName()); }

std::string GetCpuArch() { return CpuArchFromMachine(core::MachineArchitecture()); }

std::int64_t GetDiskSpace(const std::string& path) {
  const std::optional<core::FileSystemSize> size = core::FileSystemSizeOf(path);
  if (!size) return 0;
  return GibibytesFromBlocks(size->blocks, size->block_size);
}

}  // namespace config
