// The file layer on POSIX systems: directories walked one at a time by
// descriptor (O_PATH, O_NOFOLLOW), files made with O_EXCL and renamed into
// place, locks with flock(2).
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/fd_posix.h"
#include "core/file.h"
#include "core/file_internal.h"
#include "core/path.h"

namespace core {

namespace {

using file_detail::BaseName;
using file_detail::kLockAttempts;
using file_detail::kMaxLinks;
using file_detail::PlantedLinkFailure;

constexpr std::string_view kSeparator = "/";

int FdOf(const FileHandle& handle) { return static_cast<int>(handle.native()); }

std::deque<std::string> Components(std::string_view path) { return file_detail::Components(path, kSeparator); }

bool IsRoot() { return ::geteuid() == 0; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a link among the entries of a directory like `st` was planted by
// root or by the process's own user: only they may write there.
bool MayFollowLinksIn(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & S_IWOTH) == 0;
}

FileFacts FactsFrom(const struct stat& st) {
  FileKind kind = FileKind::kOther;
  if (S_ISREG(st.st_mode)) {
    kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    kind = FileKind::kLink;
  }
  return FileFacts{.kind = kind,
                   .size = static_cast<std::uint64_t>(st.st_size),
                   .names = static_cast<std::uint64_t>(st.st_nlink),
                   .mode = static_cast<FileMode>(st.st_mode & 07777),
                   .owner = static_cast<OwnerId>(st.st_uid),
                   .group = static_cast<OwnerId>(st.st_gid)};
}

// The text of the link `name` in the directory `dir`; errno set on failure.
std::optional<std::string> ReadLinkAt(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Whether the descriptor `fd` is still the file named `name` in `dir`.
bool StillNamed(int fd, int dir, const std::string& name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(held, named);
}

// Removes the temporary files that writers killed before their rename left
// beside `base` in `dir`. A live writer holds a lock on its temporary file
// from creation to rename, so a file whose lock can be taken has no writer
// any more. Best effort: what cannot be examined is left alone.
void RemoveStaleTemporaries(int dir, const std::string& base, const std::string& own) {
  std::vector<std::string> stale;
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  if (DIR* listing = ::fdopendir(listing_fd); listing != nullptr) {
    while (const dirent* entry = ::readdir(listing)) {
      if (file_detail::IsLockedTemporaryOf(entry->d_name, base) && entry->d_name != own) {
        stale.emplace_back(entry->d_name);
      }
    }
    ::closedir(listing);
  } else {
    ::close(listing_fd);
  }
  for (const std::string& name : stale) {
    const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
    // Still the same file under that name: not renamed into place meanwhile.
    if (StillNamed(fd.get(), dir, name)) (void)::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace

void FileHandle::Reset(Native native) {
  if (valid()) ::close(FdOf(*this));
  native_ = native;
}

bool FileHandle::Close() { return ::close(static_cast<int>(Release())) == 0; }

Failure LastSystemFailure(std::string_view verb, std::string_view path) { return SystemFailure(verb, path, errno); }

Result<FileFacts> FactsOf(const FileHandle& file, std::string_view path) {
  struct stat st {};
  if (::fstat(FdOf(file), &st) != 0) return SystemFailure("stat", path, errno);
  return FactsFrom(st);
}

Status SetMode(const FileHandle& file, FileMode mode, std::string_view path) {
  if (::fchmod(FdOf(file), static_cast<mode_t>(mode)) != 0) return SystemFailure("chmod", path, errno);
  return {};
}

std::optional<OwnerId> ProcessUser() { return static_cast<OwnerId>(::geteuid()); }

bool MayGiveFilesAway() { return IsRoot(); }

bool NothingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Status WriteAll(FileHandle::Native fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(fd), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFailure("write", path, errno);
    // write(2) takes nothing only when it cannot take anything.
    if (n == 0) return SystemFailure("write", path, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> ReadAll(FileHandle::Native fd, std::string_view path) {
  // The buffer is on the heap, left uninitialised: a stack frame this large
  // is probed page by page on entry (stack-clash protection), which faults
  // in sixteen stack pages on every start to read a configuration file of a
  // few hundred bytes; the heap pages read(2) does not fill are never
  // touched.
  constexpr std::size_t kBufferSize = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::string bytes;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(fd), buffer.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFailure("read", path, errno);
    if (n == 0) return bytes;
    bytes.append(buffer.get(), static_cast<std::size_t>(n));
  }
}

Result<Directory> Directory::Open(const std::string& given, const DirectoryOptions& options, int& hops,
                                  std::string_view shown) {
  constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const std::string_view path = shown.empty() ? std::string_view(given) : shown;
  Directory dir;
  dir.path_ = given;
  std::deque<std::string> pending = Components(given);
  // Where the walk stands, and whether links there may be followed.
  Fd current(::open(given.starts_with('/') ? "/" : ".", kStep));
  if (!current.valid()) return SystemFailure("open", path, errno);
  struct stat st {};
  if (::fstat(current.get(), &st) != 0) return SystemFailure("open", path, errno);
  bool follows = MayFollowLinksIn(st);
  bool made = false;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    Fd next(::openat(current.get(), name.c_str(), kStep));
    if (!next.valid() && errno == ENOENT && file_detail::MakesMissing(options.missing, last)) {
      if (::mkdirat(current.get(), name.c_str(), static_cast<mode_t>(options.mode)) == 0) {
        made = last;
      } else if (errno != EEXIST) {
        return SystemFailure("mkdir", path, errno);
      }
      next.Reset(::openat(current.get(), name.c_str(), kStep));
    }
    if (!next.valid()) {
      const int error = errno;
      struct stat link {};
      if ((error == ELOOP || error == ENOTDIR) &&
          ::fstatat(current.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        if (!follows) return PlantedLinkFailure(path);
        std::optional<std::string> target = ReadLinkAt(current.get(), name);
        if (!target) return SystemFailure("open", path, errno);
        if (++hops > kMaxLinks) return SystemFailure("open", path, ELOOP);
        std::deque<std::string> parts = Components(*target);
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (target->starts_with('/')) {
          current.Reset(::open("/", kStep));
          if (!current.valid() || ::fstat(current.get(), &st) != 0) return SystemFailure("open", path, errno);
          follows = MayFollowLinksIn(st);
        }
        continue;
      }
      const bool making = options.missing != MissingDirectory::kFail;
      return SystemFailure(making && (error == ENOENT || error == ENOTDIR) ? "mkdir" : "open", path, error);
    }
    if (::fstat(next.get(), &st) != 0) return SystemFailure("open", path, errno);
    follows = MayFollowLinksIn(st);
    current = std::move(next);
  }
  // Someone else's directory that appeared under the name just made is not
  // this process's to give away.
  if (made && st.st_uid != ::geteuid()) made = false;

  // The directory itself is opened for reading where that is allowed, for
  // flushing it and changing it; a directory this process may search but
  // not read stays open as a path only.
  Fd readable(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  dir.readable_ = readable.valid();
  dir.fd_.Reset(dir.readable_ ? readable.Release() : current.Release());
  dir.made_ = made;
  dir.follows_links_ = follows;
  return dir;
}

Status Directory::GiveTo(const FileOwner& owner) const {
  if (!IsRoot()) return {};
  if (!readable_) return SystemFailure("chown", path_, EBADF);
  if (::fchown(FdOf(fd_), owner.uid, owner.gid) != 0) return SystemFailure("chown", path_, errno);
  return {};
}

Result<FileHandle> LocatedFile::OpenForReading() const {
  if (planted_link()) return PlantedLinkFailure(path);
  FileHandle fd(::openat(FdOf(directory.handle()), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return SystemFailure("open", path, errno);
  return fd;
}

Result<LocatedFile> Directory::LocateAs(const std::string& path, const DirectoryOptions& options,
                                        std::string_view shown) {
  std::string current = path;
  int hops = 0;
  for (;;) {
    const std::string_view named = shown.empty() ? std::string_view(current) : shown;
    auto dir = Open(Dir(current), options, hops, named);
    if (!dir.ok()) return dir.failure();
    LocatedFile file{std::move(*dir), BaseName(current, kSeparator), current, std::nullopt};
    const int dir_fd = FdOf(file.directory.handle());
    struct stat st {};
    if (::fstatat(dir_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return SystemFailure("open", named, errno);
      return file;
    }
    file.found = FactsFrom(st);
    if (!S_ISLNK(st.st_mode) || !file.directory.follows_links()) return file;
    std::optional<std::string> target = ReadLinkAt(dir_fd, file.name);
    if (!target) return SystemFailure("open", named, errno);
    if (++hops > kMaxLinks) return SystemFailure("open", shown.empty() ? std::string_view(path) : shown, ELOOP);
    // A relative target names a file beside the link: the link's directory
    // is walked again, as the kernel would, without cleaning "..".
    current = target->starts_with('/') ? *target : JoinPath({Dir(current), *target});
  }
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
  AtomicFile file;
  file.given_ = path;
  file.error_path_ = options.error_path;
  file.running_program_ = options.running_program;
  const auto fail = [&](std::string_view verb, const std::string& acted_on, int error) -> Failure {
    return options.error_path == ErrorPath::kGiven ? SystemFailure(verb, path, error)
                                                   : SystemFailure(verb, acted_on, error);
  };

  auto located = Directory::LocateAs(path, {}, options.error_path == ErrorPath::kGiven ? path : std::string());
  if (!located.ok()) return located.failure();
  file.target_ = located->path;
  file.target_name_ = located->name;
  const int dir = FdOf(located->directory.handle());

  std::optional<mode_t> mode;
  if (options.mode) mode = static_cast<mode_t>(*options.mode);
  std::optional<FileOwner> owner;
  if (options.owner && IsRoot()) owner = options.owner;
  // A regular file that stands at the target keeps its bits and, unless
  // the file is to be given away whatever it was, its owner. A link that is
  // not followed is no file of the target's: the new file replaces it.
  if (const auto& found = located->found; found && found->kind != FileKind::kLink) {
    if (found->kind == FileKind::kDirectory) return fail("open", file.target_, EISDIR);
    if (!mode) mode = static_cast<mode_t>(found->mode.value_or(0666) & 0777);
    if (owner && options.ownership == Ownership::kKeepOrGive) {
      owner = FileOwner{found->owner.value_or(0), found->group.value_or(0)};
    }
  }

  const Temporary kind = options.temporary;
  const std::string temporary_name =
      file_detail::TemporaryName(file.target_name_, kind, static_cast<std::uint64_t>(::getpid()));
  const std::string temporary = JoinPath({Dir(file.target_), temporary_name});
  if (kind == Temporary::kLockedPerProcess) RemoveStaleTemporaries(dir, file.target_name_, temporary_name);

  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (kind == Temporary::kLockedShared ? 0 : O_EXCL);
  const mode_t create_mode = options.mode ? static_cast<mode_t>(*options.mode) : 0666;
  const int attempts = kind == Temporary::kPerProcess ? 1 : kLockAttempts;
  for (int attempt = 0; attempt < attempts && !file.fd_.valid(); ++attempt) {
    Fd fd(::openat(dir, temporary_name.c_str(), flags, create_mode));
    if (!fd.valid() && errno == EEXIST) {
      // Left over from an earlier process that had this id and was killed.
      (void)::unlinkat(dir, temporary_name.c_str(), 0);
      fd.Reset(::openat(dir, temporary_name.c_str(), flags, create_mode));
    }
    if (!fd.valid()) return fail("open", temporary, errno);
    if (kind == Temporary::kLockedShared) {
      // The shared name may hold what a killed writer left: a regular file
      // of this user that no other name shares. Anything else (a file that
      // another user put there, or a second name of some other file) is
      // never truncated nor written: it is unlinked and made anew.
      struct stat held {};
      if (::fstat(fd.get(), &held) != 0) return fail("open", temporary, errno);
      if (!S_ISREG(held.st_mode) || held.st_nlink != 1 || held.st_uid != ::geteuid()) {
        fd.Reset(-1);
        if (::unlinkat(dir, temporary_name.c_str(), 0) != 0 && errno != ENOENT) return fail("open", temporary, errno);
        fd.Reset(::openat(dir, temporary_name.c_str(), flags | O_EXCL, create_mode));
        if (!fd.valid()) return fail("open", temporary, errno);
      }
    }
    if (kind != Temporary::kPerProcess) {
      const int lock = kind == Temporary::kLockedShared ? LOCK_EX | LOCK_NB : LOCK_EX;
      if (::flock(fd.get(), lock) != 0) {
        if (errno == EWOULDBLOCK && kind == Temporary::kLockedShared) return options.when_held;
        return fail("lock", temporary, errno);
      }
      // The lock is only ours while the locked file is still the one named
      // so: another writer may have renamed it, or a cleaner removed it,
      // between our open and our lock.
      if (!StillNamed(fd.get(), dir, temporary_name)) continue;
    }
    file.fd_.Reset(fd.Release());
    file.temporary_ = temporary;  // ours from here on: removed on every way out
    file.temporary_name_ = temporary_name;
  }
  file.dir_ = std::move(located->directory);
  if (!file.fd_.valid()) {
    if (kind == Temporary::kLockedShared) return options.when_held;
    return fail("open", temporary, EAGAIN);
  }

  const int fd = FdOf(file.fd_);
  if (kind == Temporary::kLockedShared && ::ftruncate(fd, 0) != 0) return fail("truncate", temporary, errno);
  if (mode && ::fchmod(fd, *mode) != 0) return fail("chmod", temporary, errno);
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) return fail("chown", temporary, errno);
  return file;
}

void AtomicFile::Discard() {
  // Removed while still locked, so that no cleaner takes it for stale and
  // no second writer takes it over in between.
  if (!renamed_ && !temporary_name_.empty() && dir_) {
    (void)::unlinkat(FdOf(dir_->handle()), temporary_name_.c_str(), 0);
  }
  temporary_.clear();
  temporary_name_.clear();
  fd_.Reset(FileHandle::kNone);
}

Status AtomicFile::Sync() {
  if (synced_) return {};
  if (::fsync(FdOf(fd_)) != 0) return Error("sync", temporary_, errno);
  synced_ = true;
  return {};
}

Status AtomicFile::Commit() {
  if (auto synced = Sync(); !synced.ok()) return synced;
  // Renamed while still open, so that the lock keeps other writers away
  // until the temporary name is gone.
  const int dir = FdOf(dir_->handle());
  if (::renameat(dir, temporary_name_.c_str(), dir, target_name_.c_str()) != 0) {
    return Error("rename", temporary_, errno);
  }
  renamed_ = true;
  temporary_.clear();
  temporary_name_.clear();
  if (!fd_.Close()) return Error("close", target_, errno);

  // The rename itself survives a crash once the directory is flushed.
  const std::string& dir_path = dir_->path();
  const Fd dir_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return Error("open", dir_path, errno);
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL) return Error("sync", dir_path, errno);
  return {};
}

// A running program's file is replaced like any other: nothing is set aside.
void RemoveSetAside(const std::string& /*path*/) {}
void RemoveSetAsideExecutable() {}

}  // namespace core
