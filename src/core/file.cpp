#include "core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/exit_guard.h"
#include "core/path.h"

namespace core {

namespace {

constexpr char kTemporaryInfix[] = ".tmp";
// How often a writer makes its locked temporary file anew when another
// writer took it away (renamed it, or removed it as stale) between the
// open and the lock.
constexpr int kLockAttempts = 3;

bool IsRoot() { return ::geteuid() == 0; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the open descriptor is still the file named `path`.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// The file a write to `path` reaches: the target of a symlink that leads
// somewhere, `path` itself otherwise.
std::string Target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target = real;
  std::free(real);
  return target;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryName(const std::string& name, Temporary kind) {
  switch (kind) {
    case Temporary::kPerProcess:
      return fmt::format(".{}{}.{}", name, kTemporaryInfix, ::getpid());
    case Temporary::kLockedPerProcess:
      return fmt::format("{}{}.{}", name, kTemporaryInfix, ::getpid());
    case Temporary::kLockedShared:
      break;
  }
  return name + kTemporaryInfix;
}

// True when `name` is "<base>.tmp.<digits>": the temporary file of a
// Temporary::kLockedPerProcess writer of `base`.
bool IsLockedTemporaryOf(std::string_view name, const std::string& base) {
  const std::string prefix = fmt::format("{}{}.", base, kTemporaryInfix);
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes the temporary files that writers killed before their rename left
// beside `target`. A live writer holds a lock on its temporary file from
// creation to rename, so a file whose lock can be taken has no writer any
// more. Best effort: what cannot be examined is left alone.
void RemoveStaleTemporaries(const std::string& target, const std::string& own) {
  const std::string dir = Dir(target);
  const std::string base = BaseName(target);
  std::vector<std::string> stale;
  if (DIR* listing = ::opendir(dir.c_str()); listing != nullptr) {
    while (const dirent* entry = ::readdir(listing)) {
      if (IsLockedTemporaryOf(entry->d_name, base)) stale.push_back(JoinPath({dir, entry->d_name}));
    }
    ::closedir(listing);
  }
  for (const std::string& path : stale) {
    if (path == own) continue;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
    // Still the same file under that name: not renamed into place meanwhile.
    if (StillNamed(fd.get(), path)) (void)::unlink(path.c_str());
  }
}

// The C library's wording of `error`, with a lower-case first letter.
std::string ErrorReason(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace

std::string SystemError(std::string_view verb, std::string_view path, int error) {
  return fmt::format("{} {}: {}", verb, path, ErrorReason(error));
}

Failure SystemFailure(std::string_view verb, std::string_view path, int error) {
  return Failure{SystemError(verb, path, error), {}};
}

Failure SystemFailure(std::string_view verb, int error) {
  return Failure{fmt::format("{}: {}", verb, ErrorReason(error)), {}};
}

Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFailure("write", path, errno);
    // write(2) takes nothing only when it cannot take anything.
    if (n == 0) return SystemFailure("write", path, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> ReadAll(int fd, std::string_view path) {
  // The buffer is on the heap, left uninitialised: a stack frame this large
  // is probed page by page on entry (stack-clash protection), which faults
  // in sixteen stack pages on every start to read a configuration file of a
  // few hundred bytes; the heap pages read(2) does not fill are never
  // touched.
  constexpr std::size_t kBufferSize = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::string bytes;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFailure("read", path, errno);
    if (n == 0) return bytes;
    bytes.append(buffer.get(), static_cast<std::size_t>(n));
  }
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return SystemFailure("open", path, errno);
  return ReadAll(fd.get(), path);
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  AtomicFile file;
  file.given_ = path;
  file.target_ = Target(path);
  file.error_path_ = options.error_path;

  std::optional<mode_t> mode = options.mode;
  std::optional<FileOwner> owner;
  if (options.new_owner && IsRoot()) owner = options.new_owner;
  if (struct stat st{}; ::stat(file.target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return file.Error("open", file.target_, EISDIR);
    if (!mode) mode = st.st_mode & 0777;
    if (owner) owner = FileOwner{st.st_uid, st.st_gid};
  }

  const Temporary kind = options.temporary;
  const std::string temporary = JoinPath({Dir(file.target_), TemporaryName(BaseName(file.target_), kind)});
  if (kind == Temporary::kLockedPerProcess) RemoveStaleTemporaries(file.target_, temporary);

  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (kind == Temporary::kLockedShared ? 0 : O_EXCL);
  const mode_t create_mode = options.mode.value_or(0666);
  const int attempts = kind == Temporary::kPerProcess ? 1 : kLockAttempts;
  for (int attempt = 0; attempt < attempts && !file.fd_.valid(); ++attempt) {
    Fd fd(::open(temporary.c_str(), flags, create_mode));
    if (!fd.valid() && errno == EEXIST) {
      // Left over from an earlier process that had this id and was killed.
      (void)::unlink(temporary.c_str());
      fd.Reset(::open(temporary.c_str(), flags, create_mode));
    }
    if (!fd.valid()) return file.Error("open", temporary, errno);
    if (kind != Temporary::kPerProcess) {
      const int lock = kind == Temporary::kLockedShared ? LOCK_EX | LOCK_NB : LOCK_EX;
      if (::flock(fd.get(), lock) != 0) {
        if (errno == EWOULDBLOCK && kind == Temporary::kLockedShared) return options.when_held;
        return file.Error("lock", temporary, errno);
      }
      // The lock is only ours while the locked file is still the one named
      // so: another writer may have renamed it, or a cleaner removed it,
      // between our open and our lock.
      if (!StillNamed(fd.get(), temporary)) continue;
    }
    file.fd_ = std::move(fd);
    file.temporary_ = temporary;  // ours from here on: removed on every way out
  }
  if (!file.fd_.valid()) {
    if (kind == Temporary::kLockedShared) return options.when_held;
    return file.Error("open", temporary, EAGAIN);
  }

  if (kind == Temporary::kLockedShared && ::ftruncate(file.fd_.get(), 0) != 0) {
    return file.Error("truncate", temporary, errno);
  }
  if (mode && ::fchmod(file.fd_.get(), *mode) != 0) return file.Error("chmod", temporary, errno);
  if (owner && ::fchown(file.fd_.get(), owner->uid, owner->gid) != 0) return file.Error("chown", temporary, errno);
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      given_(std::move(other.given_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      error_path_(other.error_path_),
      synced_(other.synced_),
      renamed_(other.renamed_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::move(other.fd_);
    given_ = std::move(other.given_);
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    error_path_ = other.error_path_;
    synced_ = other.synced_;
    renamed_ = other.renamed_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  // Removed while still locked, so that no cleaner takes it for stale and
  // no second writer takes it over in between.
  if (!renamed_ && !temporary_.empty()) (void)::unlink(temporary_.c_str());
  temporary_.clear();
  fd_.Reset(-1);
}

Failure AtomicFile::Error(std::string_view verb, const std::string& acted_on, int error) const {
  return SystemFailure(verb, error_path_ == ErrorPath::kGiven ? given_ : acted_on, error);
}

Status AtomicFile::Write(std::string_view bytes) {
  return WriteAll(fd_.get(), bytes, error_path_ == ErrorPath::kGiven ? given_ : temporary_);
}

Status AtomicFile::Sync() {
  if (synced_) return {};
  if (::fsync(fd_.get()) != 0) return Error("sync", temporary_, errno);
  synced_ = true;
  return {};
}

Status AtomicFile::Commit() {
  if (auto synced = Sync(); !synced.ok()) return synced;
  // Renamed while still open, so that the lock keeps other writers away
  // until the temporary name is gone.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Error("rename", temporary_, errno);
  renamed_ = true;
  temporary_.clear();
  if (fd_.Close() != 0) return Error("close", target_, errno);

  // The rename itself survives a crash once the directory is flushed.
  const std::string dir = Dir(target_);
  const Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return Error("open", dir, errno);
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL) return Error("sync", dir, errno);
  return {};
}

Status AtomicReplace(const std::string& path, std::string_view bytes, const AtomicFileOptions& options) {
  const ExitGuardLock guard;
  auto file = AtomicFile::Create(path, options);
  if (!file.ok()) return file.status();
  if (auto written = file->Write(bytes); !written.ok()) return written;
  return file->Commit();
}

}  // namespace core
