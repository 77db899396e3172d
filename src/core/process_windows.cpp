#include <windows.h>

#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/command_line.h"
#include "core/process.h"
#include "core/text.h"
#include "core/wide.h"

namespace core {

namespace {

// The extensions of programs that Windows starts without a shell, in the
// order of the default PATHEXT.
constexpr std::array<std::string_view, 2> kProgramExtensions = {".com", ".exe"};

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool HasProgramExtension(std::string_view name) {
  for (const std::string_view extension : kProgramExtensions) {
    if (EndsWithIgnoreCase(name, extension)) return true;
  }
  return false;
}

// Whether `dir` names a place independent of the current directory and
// drive: "X:\..." (or "X:/...") or a UNC path.
bool IsAbsoluteDirectory(std::string_view dir) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) != 0 && dir[1] == ':' &&
      is_separator(dir[2])) {
    return true;
  }
  return dir.size() >= 3 && is_separator(dir[0]) && is_separator(dir[1]) && !is_separator(dir[2]);
}

bool IsProgramFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The directories of a Windows search path: ";"-separated, where a part in
// double quotes may hold ";" and the quotes are not part of the directory.
std::vector<std::string> SearchDirectories(std::string_view search_path) {
  std::vector<std::string> dirs(1);
  bool quoted = false;
  for (const char c : search_path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      dirs.emplace_back();
    } else {
      dirs.back() += c;
    }
  }
  return dirs;
}

// Closes a handle on every way out.
struct ChildHandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using ChildHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, ChildHandleCloser>;

// The thread attribute list that makes a child inherit `handle` and nothing
// else of the tool (sockets, the configuration file).
class InheritOnly {
 public:
  explicit InheritOnly(HANDLE handle) : handle_(handle) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_, nullptr,
                                     nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE handle_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts `program` with `args`, standard handles on NUL and `flags`; the
// process information, or the Windows error code.
struct Started {
  PROCESS_INFORMATION info{};
  DWORD error = ERROR_SUCCESS;
};

Started StartChild(const std::string& program, const std::vector<std::string>& args, DWORD flags) {
  Started started;
  // cmd.exe would read the arguments of a batch file again, by its own rules.
  if (EndsWithIgnoreCase(program, ".bat") || EndsWithIgnoreCase(program, ".cmd")) {
    started.error = ERROR_BAD_EXE_FORMAT;
    return started;
  }
  const std::optional<std::string> line = CommandLine(program, args);
  if (!line) {
    started.error = ERROR_INVALID_PARAMETER;
    return started;
  }
  std::wstring wide_line = Widen(*line);
  const std::wstring wide_program = Widen(program);
  SECURITY_ATTRIBUTES inheritable{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  const ChildHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null.get() == INVALID_HANDLE_VALUE) {
    started.error = ::GetLastError();
    return started;
  }
  const InheritOnly inherit(null.get());
  if (inherit.get() == nullptr) {
    started.error = ::GetLastError();
    return started;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.get();
  startup.StartupInfo.hStdOutput = null.get();
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = inherit.get();
  // The program is named apart from the command line, so that Windows does
  // not search for it.
  if (!::CreateProcessW(wide_program.c_str(), wide_line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &started.info)) {
    started.error = ::GetLastError();
  }
  return started;
}

}  // namespace

std::string FindExecutable(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return {};
  std::vector<std::string> names;
  if (HasProgramExtension(name)) {
    names.emplace_back(name);
  } else {
    for (const std::string_view extension : kProgramExtensions)
      names.push_back(std::string(name) + std::string(extension));
  }
  for (const std::string& dir : SearchDirectories(search_path)) {
    if (!IsAbsoluteDirectory(dir)) continue;
    const bool separated = dir.back() == '\\' || dir.back() == '/';
    for (const std::string& file : names) {
      std::string candidate = separated ? dir + file : dir + '\\' + file;
      if (IsProgramFile(candidate)) return candidate;
    }
  }
  return {};
}

std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& args) {
  Started started = StartChild(program, args, 0);
  if (started.error != ERROR_SUCCESS) return std::nullopt;
  const ChildHandle process(started.info.hProcess);
  const ChildHandle thread(started.info.hThread);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  return static_cast<int>(code);
}

Result<int> StartQuietly(const std::string& program, const std::vector<std::string>& args) {
  Started started = StartChild(program, args, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (started.error != ERROR_SUCCESS) return WindowsFailure("fork/exec", program, started.error);
  ::CloseHandle(started.info.hThread);
  ::CloseHandle(started.info.hProcess);
  return static_cast<int>(started.info.dwProcessId);
}

}  // namespace core
