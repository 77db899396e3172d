#pragma once
// Facts about this machine that describe it as a compute unit: a display
// name, a processor architecture word and the size of a disk. None of them
// fails; each has a fixed fallback.

#include <cstdint>
#include <optional>
#include <string>

namespace config {

/// The host name as a display name: "-" becomes a space and the domain part
/// (from the first ".") is dropped. "Unknown" when the system cannot tell.
[[nodiscard]] std::string GetHostname();
/// "ARM64" when the kernel reports exactly "arm" or "arm64", else "AMD64"
/// (also for "aarch64" and when the system cannot tell).
[[nodiscard]] std::string GetCpuArch();
/// Total size, in whole gibibytes rounded down, of the file system holding
/// `path`; 0 when the path does not exist or the query fails.
[[nodiscard]] std::int64_t GetDiskSpace(const std::string& path);

/// The mapping of GetHostname; nullopt stands for a failed query.
[[nodiscard]] std::string HostnameFromRaw(const std::optional<std::string>& raw);
/// The mapping of GetCpuArch; nullopt stands for a failed query.
[[nodiscard]] std::string CpuArchFromMachine(const std::optional<std::string>& machine);
/// `blocks` × `block_size` bytes in whole gibibytes, rounded down; sizes
/// beyond 2^64 bytes are capped there.
[[nodiscard]] std::int64_t GibibytesFromBlocks(std::uint64_t blocks, std::uint64_t block_size);

}  // namespace config
