// The file layer on Windows. What Windows makes different from POSIX:
// - Entries are named by path, not relative to an open directory. So the
//   walk holds every directory it passed open without FILE_SHARE_DELETE:
//   while it is held nobody can rename or remove it, and the path built
//   from their names keeps naming the same directories.
// - A link is a reparse point that names another place (a symbolic link or
//   a junction). Any user may make a junction where they may make a
//   directory, so the danger of a planted link is the same as on POSIX:
//   reparse points are opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT)
//   and followed only in a directory whose owner and every writer are this
//   user, SYSTEM, the Administrators or TrustedInstaller.
// - Files have owners that are not ids and are never given away here; mode
//   bits are an ACL: a mode that leaves the group and others nothing gives
//   a protected ACL that lets the current user alone in, any other mode
//   keeps the ACL the file inherits.
// - A temporary file is locked with LockFileEx and opened without
//   FILE_SHARE_WRITE, so a second writer of a shared temporary file is
//   turned away by either; it is renamed into place while still open
//   (MoveFileExW, write-through: Windows has no flush of a directory).
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <fmt/format.h>
#include <sddl.h>

#include <cerrno>
#include <cwctype>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/file_internal.h"
#include "core/host.h"
#include "core/path.h"
#include "core/wide.h"

namespace core {

namespace {

using file_detail::BaseName;
using file_detail::kLockAttempts;
using file_detail::kMaxLinks;
using file_detail::PlantedLinkFailure;

constexpr std::string_view kSeparators = "/\\";
// Where a running program's file goes while its replacement moves in.
constexpr char kSetAsideSuffix[] = ".old";
constexpr char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

HANDLE HandleOf(const FileHandle& handle) { return reinterpret_cast<HANDLE>(handle.native()); }
FileHandle::Native NativeOf(HANDLE handle) { return reinterpret_cast<FileHandle::Native>(handle); }

bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The system's wording of `error`, without its line break, with a
// lower-case first letter as SystemError's reasons have.
std::string WindowsReason(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return fmt::format("error {}", error);
  text[0] = static_cast<wchar_t>(std::towlower(text[0]));
  return Narrow(text);
}

// "<verb> <path>: <reason>" for a Windows error. A missing file or
// directory reads as it does on POSIX.
Failure WindowsFailure(std::string_view verb, std::string_view path, DWORD error) {
  if (NotFound(error)) return SystemFailure(verb, path, ENOENT);
  return Failure{fmt::format("{} {}: {}", verb, path, WindowsReason(error)), {}};
}

// The directory part of `path`: everything before its last separator (the
// root kept whole); "." when it has none.
std::string DirOf(const std::string& path) {
  const std::size_t root = PathRootLength(path);
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos || slash < root) return root > 0 ? path.substr(0, root) : ".";
  return path.substr(0, slash + 1 == root ? root : slash);
}

// The SID of the user the process runs as: TOKEN_USER, kept for the
// process's life.
PSID CurrentUser() {
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    ::CloseHandle(token);
    return buffer;
  }();
  return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// The protected security descriptor that lets the current user alone in
// (and, for a directory, what is made in it).
LocalMemory PrivateDescriptor(bool directory) {
  const std::wstring user = SidText(CurrentUser());
  if (user.empty()) return nullptr;
  const std::wstring sddl = (directory ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  return LocalMemory(descriptor);
}

// Gives the open file or directory `handle` the private ACL; the error in
// GetLastError() when it fails.
bool MakePrivate(HANDLE handle, bool directory) {
  const LocalMemory descriptor = PrivateDescriptor(directory);
  if (!descriptor) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) return false;
  const DWORD result =
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr);
  ::SetLastError(result);
  return result == ERROR_SUCCESS;
}

bool IsPrivate(FileMode mode) { return (mode & 077) == 0; }

// Whether only this user or the system's own accounts can be `sid`.
bool Trusted(PSID sid) {
  if (sid == nullptr) return false;
  if (PSID user = CurrentUser(); user != nullptr && ::EqualSid(sid, user)) return true;
  if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  return Narrow(SidText(sid)) == kTrustedInstaller;
}

// Whether a link among the entries of the directory `dir` was planted by
// this user or the system's own accounts: its owner and everyone its ACL
// lets add or remove entries (or change the ACL) are among them.
bool MayFollowLinksIn(HANDLE dir) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (::GetSecurityInfo(dir, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &raw) != ERROR_SUCCESS) {
    return false;
  }
  const LocalMemory descriptor(raw);
  // No ACL at all lets everyone in.
  if (!Trusted(owner) || dacl == nullptr) return false;
  constexpr ACCESS_MASK kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what is made inside only
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;   // takes rights away only
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChanges) != 0 && !Trusted(sid)) return false;
  }
  return true;
}

// Opens the directory or file `path` to look at it (attributes, ACL),
// sharing everything but its removal and renaming when `pin`; through a
// reparse point at its end when `follow`.
HANDLE OpenToLook(const std::string& path, bool follow, bool pin) {
  const std::wstring wide = Widen(path);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (pin ? 0 : FILE_SHARE_DELETE);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = ::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                                OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Its ACL may not be readable; its attributes still are.
    handle =
        ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  return handle;
}

// Whether the open `handle` is a reparse point that names another place.
bool IsLink(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::optional<FileFacts> FactsOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    return FileFacts{.kind = FileKind::kOther, .size = 0, .names = 1, .mode = {}, .owner = {}, .group = {}};
  }
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileKind kind = FileKind::kRegular;
  if (IsLink(handle, info)) {
    kind = FileKind::kLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = FileKind::kDirectory;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    kind = FileKind::kOther;
  }
  return FileFacts{.kind = kind,
                   .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   .names = info.nNumberOfLinks,
                   .mode = {},
                   .owner = {},
                   .group = {}};
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Whether the open `handle` is still the file named `path`.
bool StillNamed(HANDLE handle, const std::string& path) {
  const FileHandle named(NativeOf(OpenToLook(path, false, false)));
  return named.valid() && SameFile(handle, HandleOf(named));
}

// Removes the file open as `handle` (opened with DELETE access) once it is
// closed; the error in GetLastError() when it cannot.
bool DeleteWhenClosed(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Takes the lock of a temporary file; `wait` false fails at once when
// another writer holds it.
bool Lock(HANDLE handle, bool wait) {
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return ::LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole);
}

// Removes the temporary files that writers killed before their rename left
// beside `base` in `dir`. A live writer holds a lock on its temporary file
// from creation to rename, so a file whose lock can be taken has no writer
// any more; the file is removed through the very handle that took it.
// Best effort: what cannot be examined is left alone.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base, const std::string& own) {
  std::vector<std::string> stale;
  WIN32_FIND_DATAW entry{};
  HANDLE listing = ::FindFirstFileW(Widen(JoinPath({dir, "*"})).c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Narrow(entry.cFileName);
    const DWORD not_files = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((entry.dwFileAttributes & not_files) == 0 && file_detail::IsLockedTemporaryOf(name, base) && name != own) {
      stale.push_back(name);
    }
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
  for (const std::string& name : stale) {
    const FileHandle held(NativeOf(::CreateFileW(Widen(JoinPath({dir, name})).c_str(), GENERIC_READ | DELETE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    if (!held.valid()) continue;
    const std::optional<FileFacts> facts = FactsOfHandle(HandleOf(held));
    if (!facts || facts->kind != FileKind::kRegular) continue;
    if (!Lock(HandleOf(held), false)) continue;  // its writer is alive
    (void)DeleteWhenClosed(HandleOf(held));
  }
}

}  // namespace

void FileHandle::Reset(Native native) {
  if (valid()) ::CloseHandle(HandleOf(*this));
  native_ = native;
}

bool FileHandle::Close() { return ::CloseHandle(reinterpret_cast<HANDLE>(Release())); }

Failure LastSystemFailure(std::string_view verb, std::string_view path) {
  return WindowsFailure(verb, path, ::GetLastError());
}

Result<FileFacts> FactsOf(const FileHandle& file, std::string_view path) {
  std::optional<FileFacts> facts = FactsOfHandle(HandleOf(file));
  if (!facts) return LastSystemFailure("stat", path);
  return *facts;
}

Status SetMode(const FileHandle& file, FileMode mode, std::string_view path) {
  if (!IsPrivate(mode)) return {};  // the inherited ACL stays
  const std::optional<FileFacts> facts = FactsOfHandle(HandleOf(file));
  if (!MakePrivate(HandleOf(file), facts && facts->kind == FileKind::kDirectory)) {
    return LastSystemFailure("chmod", path);
  }
  return {};
}

std::optional<OwnerId> ProcessUser() { return std::nullopt; }

bool MayGiveFilesAway() { return false; }

bool NothingAt(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES && NotFound(::GetLastError());
}

Status WriteAll(FileHandle::Native fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD n = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(fd), bytes.data(), piece, &n, nullptr)) {
      return LastSystemFailure("write", path);
    }
    // A write takes nothing only when it cannot take anything.
    if (n == 0) return SystemFailure("write", path, EIO);
    bytes.remove_prefix(n);
  }
  return {};
}

Result<std::string> ReadAll(FileHandle::Native fd, std::string_view path) {
  const auto handle = reinterpret_cast<HANDLE>(fd);
  // Windows refuses to read a directory in its own words; POSIX's are
  // clearer.
  if (const std::optional<FileFacts> facts = FactsOfHandle(handle); facts && facts->kind == FileKind::kDirectory) {
    return SystemFailure("read", path, EISDIR);
  }
  constexpr DWORD kBufferSize = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::string bytes;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer.get(), kBufferSize, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return bytes;
      return WindowsFailure("read", path, error);
    }
    if (n == 0) return bytes;
    bytes.append(buffer.get(), n);
  }
}

Result<Directory> Directory::Open(const std::string& given, const DirectoryOptions& options, int& hops,
                                  std::string_view shown) {
  const std::string_view path = shown.empty() ? std::string_view(given) : shown;
  const bool making = options.missing != MissingDirectory::kFail;
  Directory dir;
  dir.path_ = given;
  const std::size_t root = PathRootLength(given);
  std::deque<std::string> pending = file_detail::Components(std::string_view(given).substr(root), kSeparators);
  // Where the walk stands, and whether links there may be followed.
  std::string current_path = root > 0 ? given.substr(0, root) : ".";
  FileHandle current(NativeOf(OpenToLook(current_path, true, true)));
  if (!current.valid()) return LastSystemFailure("open", path);
  bool follows = MayFollowLinksIn(HandleOf(current));
  bool made = false;
  // The directories passed, held so that none is renamed meanwhile, with
  // their paths (for "..", taken back as Windows takes it: by name).
  std::vector<std::pair<FileHandle, std::string>> above;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "..") {
      if (!above.empty()) {
        current = std::move(above.back().first);
        current_path = std::move(above.back().second);
        above.pop_back();
        follows = MayFollowLinksIn(HandleOf(current));
        continue;
      }
      // Above where the walk began: the path says where.
    }
    const std::string next_path = JoinPath({current_path, name});
    FileHandle next(NativeOf(OpenToLook(next_path, false, true)));
    DWORD error = next.valid() ? ERROR_SUCCESS : ::GetLastError();
    if (!next.valid() && NotFound(error) && file_detail::MakesMissing(options.missing, last)) {
      SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
      const LocalMemory descriptor = IsPrivate(options.mode) ? PrivateDescriptor(true) : nullptr;
      attributes.lpSecurityDescriptor = descriptor.get();
      if (::CreateDirectoryW(Widen(next_path).c_str(), &attributes)) {
        made = last;
      } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return LastSystemFailure("mkdir", path);
      }
      next.Reset(NativeOf(OpenToLook(next_path, false, true)));
      error = next.valid() ? ERROR_SUCCESS : ::GetLastError();
    }
    if (!next.valid()) return WindowsFailure(making && NotFound(error) ? "mkdir" : "open", path, error);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(HandleOf(next), &info)) return LastSystemFailure("open", path);
    if (IsLink(HandleOf(next), info)) {
      if (!follows) return PlantedLinkFailure(path);
      if (++hops > kMaxLinks) return SystemFailure("open", path, ELOOP);
      // Held through the link: the place it leads to is what stays put.
      next.Reset(NativeOf(OpenToLook(next_path, true, true)));
      if (!next.valid()) return LastSystemFailure("open", path);
      if (!::GetFileInformationByHandle(HandleOf(next), &info)) return LastSystemFailure("open", path);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return SystemFailure(making ? "mkdir" : "open", path, ENOTDIR);
    }
    follows = MayFollowLinksIn(HandleOf(next));
    above.emplace_back(std::move(current), std::move(current_path));
    current = std::move(next);
    current_path = next_path;
  }
  dir.fd_ = std::move(current);
  dir.native_path_ = current_path;
  for (auto& held : above) dir.above_.push_back(std::move(held.first));
  dir.made_ = made;
  dir.follows_links_ = follows;
  dir.readable_ = true;
  return dir;
}

// Windows gives no file away (see file.h).
Status Directory::GiveTo(const FileOwner& /*owner*/) const { return {}; }

Result<FileHandle> LocatedFile::OpenForReading() const {
  if (planted_link()) return PlantedLinkFailure(path);
  const bool directory_found = found && found->kind == FileKind::kDirectory;
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (directory_found ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  FileHandle file(NativeOf(::CreateFileW(Widen(JoinPath({directory.native_path_, name})).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         flags, nullptr)));
  if (!file.valid()) return LastSystemFailure("open", path);
  // A link that took the file's place since it was located is not read
  // through, as O_NOFOLLOW refuses it on POSIX.
  if (const std::optional<FileFacts> facts = FactsOfHandle(HandleOf(file)); facts && facts->kind == FileKind::kLink) {
    return SystemFailure("open", path, ELOOP);
  }
  return file;
}

Result<LocatedFile> Directory::LocateAs(const std::string& path, const DirectoryOptions& options,
                                        std::string_view shown) {
  std::string current = path;
  int hops = 0;
  for (;;) {
    const std::string_view named = shown.empty() ? std::string_view(current) : shown;
    auto dir = Open(DirOf(current), options, hops, named);
    if (!dir.ok()) return dir.failure();
    LocatedFile file{std::move(*dir), BaseName(current, kSeparators), current, std::nullopt};
    const std::string entry = JoinPath({file.directory.native_path_, file.name});
    const FileHandle look(NativeOf(OpenToLook(entry, false, false)));
    if (!look.valid()) {
      const DWORD error = ::GetLastError();
      if (!NotFound(error)) return WindowsFailure("open", named, error);
      return file;
    }
    file.found = FactsOfHandle(HandleOf(look));
    if (!file.found) return LastSystemFailure("open", named);
    if (file.found->kind != FileKind::kLink || !file.directory.follows_links()) return file;
    // Where the link leads, as the system resolves it: Windows gives the
    // final path of the file opened through it.
    const FileHandle through(NativeOf(OpenToLook(entry, true, false)));
    if (!through.valid()) return LastSystemFailure("open", named);
    if (++hops > kMaxLinks) return SystemFailure("open", shown.empty() ? std::string_view(path) : shown, ELOOP);
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(HandleOf(through), final_path.data(),
                                                  static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
      if (n == 0) return LastSystemFailure("open", named);
      if (n < final_path.size()) {
        final_path.resize(n);
        break;
      }
      final_path.resize(n);
    }
    if (final_path.starts_with(L"\\\\?\\UNC\\")) {
      final_path = L"\\\\" + final_path.substr(8);
    } else if (final_path.starts_with(L"\\\\?\\")) {
      final_path = final_path.substr(4);
    }
    current = Narrow(final_path);
  }
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  AtomicFile file;
  file.given_ = path;
  file.error_path_ = options.error_path;
  file.running_program_ = options.running_program;
  const auto shown = [&](const std::string& acted_on) -> const std::string& {
    return options.error_path == ErrorPath::kGiven ? path : acted_on;
  };

  auto located = Directory::LocateAs(path, {}, options.error_path == ErrorPath::kGiven ? path : std::string());
  if (!located.ok()) return located.failure();
  file.target_ = located->path;
  file.target_name_ = located->name;
  const std::string& dir = located->directory.native_path_;
  // A link that is not followed is no file of the target's: the new file
  // replaces it. Owners are not given away here, and a file made without a
  // mode gets the ACL that its directory hands down.
  if (const auto& found = located->found; found && found->kind == FileKind::kDirectory) {
    return SystemFailure("open", shown(file.target_), EISDIR);
  }

  const Temporary kind = options.temporary;
  const std::string temporary_name = file_detail::TemporaryName(file.target_name_, kind, ::GetCurrentProcessId());
  const std::string temporary = JoinPath({DirOf(file.target_), temporary_name});
  const std::string entry = JoinPath({dir, temporary_name});
  const std::wstring wide_entry = Widen(entry);
  if (kind == Temporary::kLockedPerProcess) RemoveStaleTemporaries(dir, file.target_name_, temporary_name);

  const bool private_file = options.mode && IsPrivate(*options.mode);
  const LocalMemory descriptor = private_file ? PrivateDescriptor(false) : nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  // Readers may look; no second writer may open it, and it may be renamed
  // and removed while open.
  const auto open = [&](DWORD disposition) {
    return FileHandle(NativeOf(::CreateFileW(wide_entry.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes, disposition,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  };
  const auto held_elsewhere = [](DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  };
  const DWORD disposition = kind == Temporary::kLockedShared ? OPEN_ALWAYS : CREATE_NEW;
  const int attempts = kind == Temporary::kPerProcess ? 1 : kLockAttempts;
  for (int attempt = 0; attempt < attempts && !file.fd_.valid(); ++attempt) {
    FileHandle handle = open(disposition);
    if (!handle.valid() && ::GetLastError() == ERROR_FILE_EXISTS) {
      // Left over from an earlier process that had this id and was killed.
      (void)::DeleteFileW(wide_entry.c_str());
      handle = open(disposition);
    }
    if (!handle.valid()) {
      if (kind == Temporary::kLockedShared && held_elsewhere(::GetLastError())) return options.when_held;
      return LastSystemFailure("open", shown(temporary));
    }
    if (kind == Temporary::kLockedShared) {
      // The shared name may hold what a killed writer left: a regular file
      // that no other name shares. Anything else (a link, or a second name
      // of some other file) is never truncated nor written: it is removed
      // and made anew.
      const std::optional<FileFacts> held = FactsOfHandle(HandleOf(handle));
      if (!held) return LastSystemFailure("open", shown(temporary));
      if (held->kind != FileKind::kRegular || held->names != 1) {
        handle.Reset(FileHandle::kNone);
        if (!::DeleteFileW(wide_entry.c_str()) && !NotFound(::GetLastError())) {
          return LastSystemFailure("open", shown(temporary));
        }
        handle = open(CREATE_NEW);
        if (!handle.valid()) return LastSystemFailure("open", shown(temporary));
      }
    }
    if (kind != Temporary::kPerProcess) {
      if (!Lock(HandleOf(handle), kind != Temporary::kLockedShared)) {
        if (kind == Temporary::kLockedShared && held_elsewhere(::GetLastError())) return options.when_held;
        return LastSystemFailure("lock", shown(temporary));
      }
      // The lock is only ours while the locked file is still the one named
      // so: another writer may have renamed it, or a cleaner removed it,
      // between our open and our lock.
      if (!StillNamed(HandleOf(handle), entry)) continue;
    }
    file.fd_ = std::move(handle);
    file.temporary_ = temporary;  // ours from here on: removed on every way out
    file.temporary_name_ = temporary_name;
  }
  file.dir_ = std::move(located->directory);
  if (!file.fd_.valid()) {
    if (kind == Temporary::kLockedShared) return options.when_held;
    return SystemFailure("open", shown(temporary), EAGAIN);
  }

  const HANDLE handle = HandleOf(file.fd_);
  if (kind == Temporary::kLockedShared) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
      return LastSystemFailure("truncate", shown(temporary));
    }
  }
  if (options.mode) {
    if (auto set = SetMode(file.fd_, *options.mode, shown(temporary)); !set.ok()) return set.failure();
  }
  return file;
}

void AtomicFile::Discard() {
  // Removed while still open and locked, so that no cleaner takes it for
  // stale and no second writer takes it over in between.
  if (!renamed_ && !temporary_name_.empty() && dir_) {
    if (!fd_.valid() || !DeleteWhenClosed(HandleOf(fd_))) {
      (void)::DeleteFileW(Widen(JoinPath({dir_->native_path_, temporary_name_})).c_str());
    }
  }
  temporary_.clear();
  temporary_name_.clear();
  fd_.Reset(FileHandle::kNone);
}

Status AtomicFile::Sync() {
  if (synced_) return {};
  if (!::FlushFileBuffers(HandleOf(fd_))) return LastError("sync", temporary_);
  synced_ = true;
  return {};
}

Status AtomicFile::Commit() {
  if (auto synced = Sync(); !synced.ok()) return synced;
  // Renamed while still open, so that the lock keeps other writers away
  // until the temporary name is gone. MoveFileExW rather than ReplaceFileW:
  // the new file is to replace the name whole, with its own ACL (a private
  // one when asked), where ReplaceFileW carries the old file's ACL and
  // attributes over and fails when there is no old file. Write-through
  // returns once the rename is on disk: the flush of the directory that
  // POSIX needs.
  const std::wstring from = Widen(JoinPath({dir_->native_path_, temporary_name_}));
  const std::wstring to = Widen(JoinPath({dir_->native_path_, target_name_}));
  // A running program's file may be renamed but neither replaced nor
  // removed: it goes aside first, and comes back if the new file cannot
  // take its place.
  std::wstring aside;
  if (running_program_) {
    aside = to + Widen(kSetAsideSuffix);
    (void)::DeleteFileW(aside.c_str());  // left by an earlier replace; fails while it still runs
    if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      if (!NotFound(error)) {
        ::SetLastError(error);
        return LastError("rename", target_);
      }
      aside.clear();  // nothing to move aside
    }
  }
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Failure failure = LastError("rename", temporary_);
    if (!aside.empty()) (void)::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return failure;
  }
  renamed_ = true;
  // Gone at once unless it runs; otherwise a later run removes it.
  if (!aside.empty()) (void)::DeleteFileW(aside.c_str());
  temporary_.clear();
  temporary_name_.clear();
  if (!fd_.Close()) return LastError("close", target_);
  return {};
}

void RemoveSetAside(const std::string& path) {
  if (path.empty()) return;
  (void)::DeleteFileW(Widen(path + kSetAsideSuffix).c_str());
}

void RemoveSetAsideExecutable() { RemoveSetAside(RunningExecutable()); }

}  // namespace core
