#pragma once
// Files that are read whole and replaced whole: the one way the tool reads a
// file into memory, writes a buffer out, makes directories, and replaces a
// file durably (the configuration file, flow files, the engine's data
// directory, the executable on self-update). Failures of system calls read
// "<verb> <path>: <reason>".
//
// The tool often runs as root in directories that it hands to another user
// (the configuration directory, the flows directory, the engine's data
// directory). So one rule about symbolic links holds for everything here: a
// link is followed only in a directory where nobody with fewer rights than
// the process could have planted it, that is a directory that belongs to
// root or to the process's effective user and that not everyone may write.
// Anywhere else a link is never followed: opening a directory or reading a
// file through one fails and names the path, and a file replaced there
// replaces the link itself. Owners and modes are changed through open
// descriptors, never by path, and every directory is reached one step at a
// time from a descriptor of the one before.
//
// This header is the same on every system; file_posix.cpp and
// file_windows.cpp implement it. Windows differs where it has no such
// thing: files are not given to other users there (FileOwner, GiveTo and
// the owner options change nothing), access is an ACL rather than mode bits
// (a mode that leaves the group and others nothing makes the file private
// to the current user; any other mode keeps the ACL the file inherits), a
// directory's entries are named by path from the walked directory, which is
// held open so that it cannot be renamed meanwhile, and a link is a
// reparse point (a symbolic link or a junction).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace core {

/// The text of a failed system call: "<verb> <path>: <reason>", the reason
/// as the C library words `error`, with a lower-case first letter ("open
/// /x/config.yaml: permission denied"; an empty path still gives its
/// space). The verb names the call ("open", "read", "write", "sync",
/// "rename", "chmod", "chown", "mkdir", "stat", "fork/exec").
[[nodiscard]] std::string SystemError(std::string_view verb, std::string_view path, int error);
/// SystemError as a Failure without hints.
[[nodiscard]] Failure SystemFailure(std::string_view verb, std::string_view path, int error);
/// The same for a call that names no file: "<verb>: <reason>" ("signalfd:
/// too many open files").
[[nodiscard]] Failure SystemFailure(std::string_view verb, int error);

/// The failure of the system call that failed last on this thread: the
/// reason is the system's own (errno on POSIX, as SystemError words it;
/// GetLastError() on Windows, as FormatMessageW words it without its line
/// break and with a lower-case first letter). Read it before any other call.
[[nodiscard]] Failure LastSystemFailure(std::string_view verb, std::string_view path);

/// Permission bits of a file or directory, as POSIX numbers them (0600,
/// 0755).
using FileMode = std::uint32_t;
/// A user's or a group's id, as POSIX numbers them.
using OwnerId = std::uint32_t;

/// An open file or directory with one owner (a descriptor on POSIX, a
/// HANDLE on Windows, both held as an integer), closed when it goes.
/// Movable; one thread at a time.
class FileHandle {
 public:
  using Native = std::intptr_t;
  /// No file.
  static constexpr Native kNone = -1;

  explicit FileHandle(Native native = kNone) : native_(native) {}
  ~FileHandle() { Reset(kNone); }
  FileHandle(FileHandle&& other) noexcept : native_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  [[nodiscard]] Native native() const { return native_; }
  [[nodiscard]] bool valid() const { return native_ != kNone; }
  /// Closes the file held, if any, and takes `native`.
  void Reset(Native native);
  /// Gives up ownership without closing.
  [[nodiscard]] Native Release() {
    const Native held = native_;
    native_ = kNone;
    return held;
  }
  /// Closes now; false when the close failed (a delayed write error shows
  /// here), the reason then read by LastSystemFailure.
  [[nodiscard]] bool Close();

 private:
  Native native_;
};

/// What a file is.
enum class FileKind {
  kRegular,
  kDirectory,
  /// A symbolic link (on Windows a reparse point that names another place:
  /// a symbolic link or a junction).
  kLink,
  kOther,
};

/// What the system says of a file.
struct FileFacts {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  /// How many names the file has (hard links).
  std::uint64_t names = 1;
  /// Its permission bits; absent on Windows, where an ACL says who may do
  /// what.
  std::optional<FileMode> mode;
  /// Its owner and group; absent on Windows, whose owners are not ids.
  std::optional<OwnerId> owner;
  std::optional<OwnerId> group;
};

/// What the system says of the open `file`. Fails with "stat <path>: ...".
/// Any thread.
[[nodiscard]] Result<FileFacts> FactsOf(const FileHandle& file, std::string_view path);

/// Sets the permission bits of the open `file` to `mode`, whatever the
/// file-creation mask. On Windows a mode that gives the group and others
/// nothing gives the file a protected ACL that lets the current user alone
/// in; any other mode changes nothing. Fails with "chmod <path>: ...". Any
/// thread.
[[nodiscard]] Status SetMode(const FileHandle& file, FileMode mode, std::string_view path);

/// The user the process acts as (POSIX: its effective user id); absent on
/// Windows, whose users are not ids.
[[nodiscard]] std::optional<OwnerId> ProcessUser();

/// Whether the files and directories the process makes are given to the
/// owner a caller names (FileOwner): when it runs as root. Never on
/// Windows, where the tool gives no file away.
[[nodiscard]] bool MayGiveFilesAway();

/// Whether nothing stands at `path`, a link not followed: true only when
/// the system says so (a missing file or directory), false on any other
/// answer or failure. Any thread.
[[nodiscard]] bool NothingAt(const std::string& path);

/// Writes all of `bytes` to `fd`, going on after short writes and
/// interrupted calls (EINTR). Fails with SystemError("write", path, ...);
/// `path` only names the file. Any thread.
[[nodiscard]] Status WriteAll(FileHandle::Native fd, std::string_view bytes, std::string_view path);

/// Reads `fd` to its end, going on after interrupted calls. Fails with
/// SystemError("read", path, ...) (a directory: "is a directory"). Any
/// thread; blocks as read(2) does.
[[nodiscard]] Result<std::string> ReadAll(FileHandle::Native fd, std::string_view path);

/// The temporary file an AtomicFile writes beside its target "<name>", and
/// how writers of the same target keep out of each other's way.
enum class Temporary {
  /// ".<name>.tmp.<pid>", not locked. One left by a killed process that had
  /// the same id is replaced; others stay.
  kPerProcess,
  /// "<name>.tmp.<pid>", locked from its creation until it is renamed or
  /// removed. Before it is made, every "<name>.tmp.<digits>" that no writer
  /// holds any more (left by writers that were killed) is removed. Writers
  /// at the same time each finish; the last rename wins.
  kLockedPerProcess,
  /// "<name>.tmp", locked from its creation until it is renamed or removed:
  /// one writer at a time, a second one fails at once with
  /// `AtomicFileOptions::when_held`. One left by a killed writer is taken
  /// over and truncated.
  kLockedShared,
};

/// Which path a failure of an AtomicFile names.
enum class ErrorPath {
  /// The file the failed call acted on: the temporary file, the target, or
  /// the directory.
  kActedOn,
  /// The path the caller gave, whatever the call acted on.
  kGiven,
};

/// A user and group to give a file to.
struct FileOwner {
  OwnerId uid;
  OwnerId gid;
};

struct LocatedFile;

/// What Directory::Open does when a directory of the path is missing.
enum class MissingDirectory {
  /// Fails with "open <path>: no such file or directory".
  kFail,
  /// Makes the last directory of the path (one level); a missing parent
  /// fails with "mkdir <path>: ...".
  kMakeLast,
  /// Makes every missing directory of the path.
  kMakeAll,
};

struct DirectoryOptions {
  MissingDirectory missing = MissingDirectory::kFail;
  /// Permission bits of a directory that Open makes, before the process's
  /// file-creation mask.
  FileMode mode = 0777;
};

/// A directory held open by its descriptor, reached from "/" (or the working
/// directory) one directory at a time, each opened relative to the one
/// before and a link followed only where the rule above allows it. What is
/// done to its entries afterwards is done relative to the descriptor, so
/// that renaming or replacing a directory of the path meanwhile cannot
/// redirect it. Movable; one thread at a time.
class Directory {
 public:
  /// Opens (and, as `options` ask, makes) the directory `path`. Fails with
  /// SystemError: "open <path>: ..." (also for a link that is not followed:
  /// "open <path>: symbolic link in a directory another user controls, not
  /// followed"), or "mkdir <path>: ..." when making one fails or a file
  /// stands where a directory should be. Any thread.
  [[nodiscard]] static Result<Directory> Open(const std::string& path, const DirectoryOptions& options = {});

  /// The directory held open; valid while the Directory lives.
  [[nodiscard]] const FileHandle& handle() const { return fd_; }
  /// The path it was opened by.
  [[nodiscard]] const std::string& path() const { return path_; }
  /// Whether Open made the directory itself (its parents do not count).
  [[nodiscard]] bool made() const { return made_; }
  /// Whether a link among its entries may be followed (see the rule above).
  [[nodiscard]] bool follows_links() const { return follows_links_; }

  /// Gives the directory to `owner` through its descriptor when the process
  /// runs as root; does nothing for any other user, whose directories are
  /// its own. Fails with "chown <path>: <reason>".
  [[nodiscard]] Status GiveTo(const FileOwner& owner) const;
  /// GiveTo(*owner) when Open made the directory and an owner is named:
  /// a directory that was there keeps its owner. Fails as GiveTo does.
  [[nodiscard]] Status GiveIfMade(const std::optional<FileOwner>& owner) const;

 private:
  friend class AtomicFile;
  friend struct LocatedFile;
  friend Result<LocatedFile> Locate(const std::string& path, const DirectoryOptions& options);
  Directory() = default;
  // Open, counting in `hops` the links followed on the way; failures name
  // `shown` instead of `path` unless it is empty.
  [[nodiscard]] static Result<Directory> Open(const std::string& path, const DirectoryOptions& options, int& hops,
                                              std::string_view shown);
  // Locate, with failures naming `shown` unless it is empty.
  [[nodiscard]] static Result<LocatedFile> LocateAs(const std::string& path, const DirectoryOptions& options,
                                                    std::string_view shown);

  FileHandle fd_;
  std::string path_;
  // Windows: the path its entries are named by, and the directories above
  // it, held open so that none of them is renamed while it is used. Unused
  // on POSIX, where entries are named relative to fd_.
  std::string native_path_;
  std::vector<FileHandle> above_;
  bool made_ = false;
  bool follows_links_ = false;
  bool readable_ = false;  // fd_ is open for reading, not only as a path
};

/// Where a file lives: the directory that holds it, reached as
/// Directory::Open reaches it; its name there, once the links at the end of
/// the path that the rule allows have been followed; and what stands at that
/// name now. Movable; one thread at a time.
struct LocatedFile {
  Directory directory;
  std::string name;
  /// The file's path after the links followed, for messages.
  std::string path;
  /// What stands at `name` (not following a link); absent when nothing does.
  std::optional<FileFacts> found;

  /// Whether a symbolic link stands at `name` in a directory where links are
  /// not followed.
  [[nodiscard]] bool planted_link() const;
  /// Opens the file for reading, never through a link and without blocking
  /// on a FIFO. Fails with "open <path>: ..." (for a planted link: "open
  /// <path>: symbolic link in a directory another user controls, not
  /// followed"). Any thread.
  [[nodiscard]] Result<FileHandle> OpenForReading() const;
};

/// Locates the file `path`, its directory opened (and made) as `options`
/// ask. Fails as Directory::Open fails for the directory, but naming `path`,
/// or with "open <path>: too many levels of symbolic links". Any thread.
[[nodiscard]] Result<LocatedFile> Locate(const std::string& path, const DirectoryOptions& options = {});

/// Reads the file `path` whole, located as Locate does and opened as
/// LocatedFile::OpenForReading does. Fails with their failures ("open
/// <path>: no such file or directory" when nothing stands there) or
/// ReadAll's ("read <path>: is a directory"). Any thread; blocks as read(2)
/// does.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);
/// The same for a file already located.
[[nodiscard]] Result<std::string> ReadWholeFile(const LocatedFile& file);

/// Whom a file that an AtomicFile writes belongs to, when the process runs
/// as root (any other user cannot give files away: its files are its own).
enum class Ownership {
  /// A replaced file keeps its owner and group; a new one goes to `owner`,
  /// or stays the process's without one.
  kKeepOrGive,
  /// The file goes to `owner`, new or replaced.
  kGive,
};

/// How an AtomicFile makes its file.
struct AtomicFileOptions {
  Temporary temporary = Temporary::kPerProcess;
  /// The failure of a second writer under Temporary::kLockedShared.
  Failure when_held{};
  /// The file's permission bits, set whatever the file-creation mask. When
  /// absent, a new file gets 0666 less the mask and a replaced file keeps
  /// its bits.
  std::optional<FileMode> mode{};
  /// Given to the file as `ownership` says, when the process runs as root.
  std::optional<FileOwner> owner{};
  Ownership ownership = Ownership::kKeepOrGive;
  ErrorPath error_path = ErrorPath::kActedOn;
  /// The target may be a program that is running (the tool's own
  /// executable). POSIX replaces such a file like any other: the program
  /// keeps running from the file it was started from. Windows refuses to
  /// replace or remove it but lets it be renamed, so Commit there first
  /// moves the target aside to "<name>.old" (removing one that an earlier
  /// replace left there, unless it still runs), then moves the new file in,
  /// and moves the old one back when that fails. The old copy is removed at
  /// once when it does not run, and otherwise by a later RemoveSetAside.
  bool running_program = false;
};

/// A file replaced whole or not at all: the new contents go to a temporary
/// file beside the target, which Commit flushes to disk and renames over
/// the target before it flushes the directory, so that a failure, a crash,
/// a full disk or a kill leaves either the old file or the new one, never a
/// part of either. The directory is reached as Directory::Open does; a link
/// at the target is followed where the rule allows it (its target is
/// replaced and the link stays), and replaced by the new file anywhere else.
/// The temporary file is never a link nor a file that another name shares:
/// it is made anew, and its mode and owner are set through its descriptor
/// before anything is written. It is removed on every way out that does not
/// commit it (but not when the process is killed: see Temporary).
///
/// Takes no exit guard: a caller whose write must not be torn by an
/// interrupt holds core::ExitGuardLock around it, as AtomicReplace does.
/// Movable; one thread at a time. Failures carry no hints, except
/// `when_held`.
class AtomicFile {
 public:
  /// Makes the temporary file for replacing `path`, with the mode and owner
  /// the options ask for. Fails with SystemError ("open <path>: is a
  /// directory" when the target is one), Directory::Open's failures, or
  /// `when_held`.
  [[nodiscard]] static Result<AtomicFile> Create(const std::string& path, const AtomicFileOptions& options = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Removes the temporary file unless it was committed.
  ~AtomicFile();

  /// Appends `bytes` to the temporary file (WriteAll).
  [[nodiscard]] Status Write(std::string_view bytes);
  /// Flushes what was written to disk. Commit does it too; a caller that
  /// tells a failed flush from a failed rename calls it first.
  [[nodiscard]] Status Sync();
  /// Syncs, renames the temporary file over the target, closes it and
  /// flushes the directory (a file system that cannot flush directories
  /// loses nothing by it). Once the rename is done the new file stays, even
  /// when closing or the directory flush then fails.
  [[nodiscard]] Status Commit();

  /// The temporary file, until it is committed.
  [[nodiscard]] const std::string& temporary_path() const { return temporary_; }

 private:
  AtomicFile() = default;
  [[nodiscard]] Failure Error(std::string_view verb, const std::string& acted_on, int error) const;
  // Error for the system call that failed last (LastSystemFailure).
  [[nodiscard]] Failure LastError(std::string_view verb, const std::string& acted_on) const;
  void Discard();

  std::optional<Directory> dir_;
  FileHandle fd_;
  std::string given_;
  std::string target_;          // the target's path, for errors
  std::string target_name_;     // its name in dir_
  std::string temporary_;       // the temporary file's path, for errors
  std::string temporary_name_;  // its name in dir_
  ErrorPath error_path_ = ErrorPath::kActedOn;
  bool running_program_ = false;
  bool synced_ = false;
  bool renamed_ = false;
};

/// Removes the copy of the program `path` that a Commit with
/// `running_program` moved aside ("<path>.old", on Windows), unless a
/// process still runs it; nothing else, and nothing at all on POSIX, where
/// nothing is moved aside. Never fails: a copy that stays is removed by a
/// later call. Any thread.
void RemoveSetAside(const std::string& path);
/// RemoveSetAside for the executable of this process (core::RunningExecutable),
/// which a replace of the running tool leaves aside; on POSIX it costs
/// nothing. Any thread.
void RemoveSetAsideExecutable();

/// Replaces the file at `path` with `bytes` through an AtomicFile, holding
/// core::ExitGuardLock throughout so that an interrupt waits for the write
/// to end. Fails as AtomicFile does. Any thread; not reentrant with another
/// holder of the exit guard.
[[nodiscard]] Status AtomicReplace(const std::string& path, std::string_view bytes,
                                   const AtomicFileOptions& options = {});

}  // namespace core
