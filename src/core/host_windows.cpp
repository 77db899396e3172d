/*
 * Answers the host questions with Win32 calls, turning wide strings to UTF-8 with Narrow and paths
 * to wide with Widen. The architecture is asked first of IsWow64Process2, looked up at run time in
 * kernel32 because it reports the native machine even for an emulated process; GetNativeSystemInfo
 * is the fallback. The host name and the executable's path are read into buffers sized by asking
 * or growing, so long names are not cut.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/host.h"
#include "core/wide.h"

namespace core {

namespace {

// IsWow64Process2 (Windows 10 1709 and later) tells the machine under an
// emulated process too; older systems have only GetNativeSystemInfo.
using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

// Gives nullopt when the function is absent, fails or reports an unknown machine, which sends the
// caller to GetNativeSystemInfo.
std::optional<USHORT> NativeMachine() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return std::nullopt;
  const auto function =
      reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process2")));
  if (function == nullptr) return std::nullopt;
  USHORT process = 0;
  USHORT native = 0;
  if (!function(::GetCurrentProcess(), &process, &native) || native == IMAGE_FILE_MACHINE_UNKNOWN) {
    return std::nullopt;
  }
  return native;
}

}  // namespace

std::optional<std::string> HostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return std::nullopt;
  // On success size is the count without the terminator, so resizing drops the trailing null the
  // buffer held.
  name.resize(size);
  return Narrow(name);
}

std::optional<std::string> MachineArchitecture() {
  if (const std::optional<USHORT> native = NativeMachine()) {
    switch (*native) {
      case IMAGE_FILE_MACHINE_AMD64:
        return "x86_64";
      case IMAGE_FILE_MACHINE_ARM64:
        return "arm64";
      case IMAGE_FILE_MACHINE_ARMNT:
      // Both ARM machine codes map to the one word "arm".
      case IMAGE_FILE_MACHINE_ARM:
        return "arm";
      case IMAGE_FILE_MACHINE_I386:
        return "i686";
      // Any other machine falls through to GetNativeSystemInfo rather than giving nullopt.
      default:
        break;
    }
  }
  // The fallback for systems without IsWow64Process2; an architecture it has no word for gives
  // nullopt.
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "arm64";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "arm";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "i686";
    default:
      return std::nullopt;
  }
}

std::optional<FileSystemSize> FileSystemSizeOf(const std::string& path) {
  std::wstring wide = Widen(path);
  // An empty path is refused before any system call.
  if (wide.empty()) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // The size is asked of a directory: a file's is that of its directory.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // For example "C:\dir\tool.exe" becomes "C:\dir"; a bare "tool.exe" has no parent and becomes
    // ".", the current directory.
    wide = std::filesystem::path(wide).parent_path().wstring();
    if (wide.empty()) wide = L".";
  }
  ULARGE_INTEGER total{};
  // The third argument receives the total bytes, so blocks counts bytes and block_size is 1.
  if (!::GetDiskFreeSpaceExW(wide.c_str(), nullptr, &total, nullptr)) return std::nullopt;
  return FileSystemSize{.blocks = total.QuadPart, .block_size = 1};
}

const char* HomeVariable() { return "USERPROFILE"; }

std::optional<std::string> AccountHomeDirectory() { return std::nullopt; }

std::string RunningExecutable() {
  // Paths may be longer than MAX_PATH, up to 32767 characters; a full
  // buffer means the name was cut.
  constexpr std::size_t kLongestPath = 32768;
  // Starts at MAX_PATH and doubles: 260, 520, 1040 and so on up to 16640, then 33280 is capped at
  // 32768.
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length below the buffer size means the whole name fit; an equal length means it was cut,
    // so the buffer grows.
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    // A full buffer at the cap cannot hold a longer path, so the name is given up as empty.
    if (buffer.size() >= kLongestPath) return {};
    buffer.resize((std::min)(buffer.size() * 2, kLongestPath));
  }
}

}  // namespace core
