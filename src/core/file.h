#pragma once
// Files that are read whole and replaced whole: the one way the tool reads a
// file into memory, writes a buffer out, and replaces a file durably (the
// configuration file, flow files, the executable on self-update). Failures
// of system calls read "<verb> <path>: <reason>".

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"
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

/// Writes all of `bytes` to `fd`, going on after short writes and
/// interrupted calls (EINTR). Fails with SystemError("write", path, ...);
/// `path` only names the file. Any thread.
[[nodiscard]] Status WriteAll(int fd, std::string_view bytes, std::string_view path);

/// Reads `fd` to its end, going on after interrupted calls. Fails with
/// SystemError("read", path, ...) (a directory: "is a directory"). Any
/// thread; blocks as read(2) does.
[[nodiscard]] Result<std::string> ReadAll(int fd, std::string_view path);

/// Opens the file at `path` (following links) and reads it whole. Fails
/// with SystemError("open", ...) or ReadAll's failure. Any thread.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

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
  uid_t uid;
  gid_t gid;
};

/// How an AtomicFile makes its file.
struct AtomicFileOptions {
  Temporary temporary = Temporary::kPerProcess;
  /// The failure of a second writer under Temporary::kLockedShared.
  Failure when_held{};
  /// The file's permission bits, set whatever the file-creation mask. When
  /// absent, a new file gets 0666 less the mask and a replaced file keeps
  /// its bits.
  std::optional<mode_t> mode{};
  /// When present and the process runs as root, a replaced file keeps its
  /// owner and group and a new file is given to this owner. Without it, and
  /// for any other user, the file belongs to the process.
  std::optional<FileOwner> new_owner{};
  ErrorPath error_path = ErrorPath::kActedOn;
};

/// A file replaced whole or not at all: the new contents go to a temporary
/// file beside the target, which Commit flushes to disk and renames over
/// the target before it flushes the directory, so that a failure, a crash,
/// a full disk or a kill leaves either the old file or the new one, never a
/// part of either. When the path is a symlink, its target is replaced and
/// the link stays. The temporary file is removed on every way out that does
/// not commit it (but not when the process is killed: see Temporary).
///
/// Takes no exit guard: a caller whose write must not be torn by an
/// interrupt holds core::ExitGuardLock around it, as AtomicReplace does.
/// Movable; one thread at a time. Failures carry no hints, except
/// `when_held`.
class AtomicFile {
 public:
  /// Makes the temporary file for replacing `path`, with the mode and owner
  /// the options ask for. Fails with SystemError ("open <path>: is a
  /// directory" when the target is one) or `when_held`.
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
  void Discard();

  Fd fd_;
  std::string given_;
  std::string target_;
  std::string temporary_;
  ErrorPath error_path_ = ErrorPath::kActedOn;
  bool synced_ = false;
  bool renamed_ = false;
};

/// Replaces the file at `path` with `bytes` through an AtomicFile, holding
/// core::ExitGuardLock throughout so that an interrupt waits for the write
/// to end. Fails as AtomicFile does. Any thread; not reentrant with another
/// holder of the exit guard.
[[nodiscard]] Status AtomicReplace(const std::string& path, std::string_view bytes,
                                   const AtomicFileOptions& options = {});

}  // namespace core
