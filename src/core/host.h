#pragma once
// What the operating system tells about this machine, its user and this
// process: the raw facts, asked for in one place. What the tool makes of
// them (display names, architecture words, sizes) is its callers' business.

#include <cstdint>
#include <optional>
#include <string>

namespace core {

/// The machine's host name as the system reports it (on Windows its DNS
/// host name); nullopt when the system cannot tell. Any thread.
[[nodiscard]] std::optional<std::string> HostName();

/// The machine architecture of the system's kernel, in the words of a
/// Unix kernel's name record: on Linux the machine field itself ("x86_64",
/// "aarch64", "i686", ...); on Windows "x86_64" for x64, "arm64" for ARM64,
/// "arm" for ARM and "i686" for x86. nullopt when the system cannot tell.
/// Any thread.
[[nodiscard]] std::optional<std::string> MachineArchitecture();

/// The total size of a file system: `blocks` units of `block_size` bytes.
struct FileSystemSize {
  std::uint64_t blocks = 0;
  std::uint64_t block_size = 0;
};

/// The total size (not the free space) of the file system that holds
/// `path`, which must exist; nullopt when it does not or the query fails.
/// Any thread; blocks as long as the file system takes to answer.
[[nodiscard]] std::optional<FileSystemSize> FileSystemSizeOf(const std::string& path);

/// The environment variable that names the user's home directory: "HOME",
/// on Windows "USERPROFILE".
[[nodiscard]] const char* HomeVariable();

/// The user's home directory as the system's account records give it,
/// for when HomeVariable is not set: the password database's entry of the
/// real user id; nullopt when there is none (always on Windows, whose home
/// is USERPROFILE alone). Any thread.
[[nodiscard]] std::optional<std::string> AccountHomeDirectory();

/// The path of the running executable as the system names it, never as it
/// was invoked: on Linux the link /proc/self/exe (resolve it to reach the
/// file; the link of a deleted file names "<path> (deleted)", which does not
/// resolve), on Windows the full path of the process's executable file.
/// Empty when the system cannot tell. Any thread.
[[nodiscard]] std::string RunningExecutable();

}  // namespace core
