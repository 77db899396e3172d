// The part of the file layer that is the same on every system; the system
// calls are in file_posix.cpp and file_windows.cpp.
#include "core/file.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/exit_guard.h"
#include "core/file_internal.h"
#include "core/messages.h"

namespace core {

namespace {

// The infix shared by TemporaryName and IsLockedTemporaryOf, so the names writers make and the
// names the stale-file cleanup recognises stay in step.
constexpr char kTemporaryInfix[] = ".tmp";

// The C library's wording of `error`, with a lower-case first letter.
std::string ErrorReason(int error) {
  std::string reason = std::strerror(error);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127; an empty reason is
  // left as it is.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace

namespace file_detail {

Failure PlantedLinkFailure(std::string_view path) {
  return Failure{fmt::format("open {}: {}", path, kPlantedLink), {}};
}

// Traced: "a//./b/" gives {"a", "b"}, because empty parts and "." are dropped, while ".." is kept
// for the walk to handle; a part with no separator after it takes the rest of the path.
std::deque<std::string> Components(std::string_view path, std::string_view separators) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find_first_of(separators);
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

std::string BaseName(const std::string& path, std::string_view separators) {
  const std::size_t slash = path.find_last_of(separators);
  // No separator returns the whole path, and a trailing separator ("/x/") returns an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For name "config" and pid 42: kPerProcess gives ".config.tmp.42", kLockedPerProcess
// "config.tmp.42", and kLockedShared falls through to "config.tmp".
std::string TemporaryName(const std::string& name, Temporary kind, std::uint64_t pid) {
  switch (kind) {
    case Temporary::kPerProcess:
      return fmt::format(".{}{}.{}", name, kTemporaryInfix, pid);
    case Temporary::kLockedPerProcess:
      return fmt::format("{}{}.{}", name, kTemporaryInfix, pid);
    case Temporary::kLockedShared:
      break;
  }
  return name + kTemporaryInfix;
}

bool IsLockedTemporaryOf(std::string_view name, const std::string& base) {
  const std::string prefix = fmt::format("{}{}.", base, kTemporaryInfix);
  // For base "config" the prefix is "config.tmp.", and the size check demands at least one digit
  // after it: "config.tmp.12" matches, "config.tmp." and "config.tmp.1a" do not.
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool MakesMissing(MissingDirectory missing, bool last) {
  // kMakeLast makes only the path's final part; kFail makes nothing.
  return missing == MissingDirectory::kMakeAll || (missing == MissingDirectory::kMakeLast && last);
}

}  // namespace file_detail

std::string SystemError(std::string_view verb, std::string_view path, int error) {
  return fmt::format("{} {}: {}", verb, path, ErrorReason(error));
}

Failure SystemFailure(std::string_view verb, std::string_view path, int error) {
  return Failure{SystemError(verb, path, error), {}};
}

Failure SystemFailure(std::string_view verb, int error) {
  return Failure{fmt::format("{}: {}", verb, ErrorReason(error)), {}};
}

Result<Directory> Directory::Open(const std::string& path, const DirectoryOptions& options) {
  // The link count starts at zero for each public Open, and an empty `shown` makes failures name
  // `path` itself.
  int hops = 0;
  return Open(path, options, hops, {});
}

Status Directory::GiveIfMade(const std::optional<FileOwner>& owner) const {
  return made_ && owner ? GiveTo(*owner) : Status();
}

bool LocatedFile::planted_link() const { return found && found->kind == FileKind::kLink && !directory.follows_links(); }

Result<LocatedFile> Locate(const std::string& path, const DirectoryOptions& options) {
  return Directory::LocateAs(path, options, path);
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto located = Locate(path);
  if (!located.ok()) return located.failure();
  return ReadWholeFile(*located);
}

Result<std::string> ReadWholeFile(const LocatedFile& file) {
  // Nothing stands at the name, so the "no such file" failure is built here without trying an
  // open.
  if (!file.found) return SystemFailure("open", file.path, ENOENT);
  auto handle = file.OpenForReading();
  if (!handle.ok()) return handle.failure();
  return ReadAll(handle->native(), file.path);
}

// The temporary names are emptied in `other`, so its destructor's Discard removes nothing; the
// plain flags and error-path choice are copied as they are.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      given_(std::move(other.given_)),
      target_(std::move(other.target_)),
      target_name_(std::move(other.target_name_)),
      temporary_(std::exchange(other.temporary_, {})),
      temporary_name_(std::exchange(other.temporary_name_, {})),
      error_path_(other.error_path_),
      running_program_(other.running_program_),
      synced_(other.synced_),
      renamed_(other.renamed_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // This object's own uncommitted temporary file is removed before it takes over `other`'s.
    Discard();
    dir_ = std::move(other.dir_);
    fd_ = std::move(other.fd_);
    given_ = std::move(other.given_);
    target_ = std::move(other.target_);
    target_name_ = std::move(other.target_name_);
    temporary_ = std::exchange(other.temporary_, {});
    temporary_name_ = std::exchange(other.temporary_name_, {});
    error_path_ = other.error_path_;
    running_program_ = other.running_program_;
    synced_ = other.synced_;
    renamed_ = other.renamed_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

Failure AtomicFile::Error(std::string_view verb, const std::string& acted_on, int error) const {
  return SystemFailure(verb, error_path_ == ErrorPath::kGiven ? given_ : acted_on, error);
}

Failure AtomicFile::LastError(std::string_view verb, const std::string& acted_on) const {
  return LastSystemFailure(verb, error_path_ == ErrorPath::kGiven ? given_ : acted_on);
}

Status AtomicFile::Write(std::string_view bytes) {
  // Commit empties temporary_ after its rename, so a later write under kActedOn would name an
  // empty path.
  return WriteAll(fd_.native(), bytes, error_path_ == ErrorPath::kGiven ? given_ : temporary_);
}

Status AtomicReplace(const std::string& path, std::string_view bytes, const AtomicFileOptions& options) {
  // `file` is declared after `guard`, so it is destroyed first: on any failure its temporary file
  // is removed while the exit guard is still held.
  const ExitGuardLock guard;
  auto file = AtomicFile::Create(path, options);
  if (!file.ok()) return file.status();
  // A failed write returns here; the AtomicFile's destructor then discards the partial temporary
  // file, leaving the target untouched.
  if (auto written = file->Write(bytes); !written.ok()) return written;
  return file->Commit();
}

}  // namespace core
