#include "cmd/flow_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/exit_guard.h"
#include "core/fd.h"
#include "core/path.h"

namespace cmd {

namespace {

constexpr mode_t kNewFileMode = 0666;

// "<op> <path>: <reason>", the reason as the C library words it, with a
// lower-case first letter ("mkdir /x/flows: permission denied").
std::string SysError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return fmt::format("{} {}: {}", op, path, reason);
}

using core::Fd;

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!kept_) (void)::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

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

// A name beside `target` that no other process uses.
std::string TempName(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return fmt::format("{}.{}.tmp.{}", dir, name, ::getpid());
}

}  // namespace

core::Result<bool> MakeMissingDirectory(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  // Fails as well for a path that exists but is no directory.
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::Failure{SysError("mkdir", dir, ec.value()), {}};
  return true;
}

core::Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const core::ExitGuardLock guard;
  const std::string target = Target(path);

  std::optional<mode_t> kept_mode;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return core::Fail(SysError("open", path, EISDIR));
    kept_mode = st.st_mode & 0777;
  }

  TempFile temp(TempName(target));
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  Fd fd(::open(temp.path().c_str(), kFlags, kNewFileMode));
  if (!fd.valid() && errno == EEXIST) {
    // Left over from an earlier process that had this id and was killed.
    (void)::unlink(temp.path().c_str());
    fd.Reset(::open(temp.path().c_str(), kFlags, kNewFileMode));
  }
  if (!fd.valid()) return core::Fail(SysError("open", path, errno));
  if (kept_mode && ::fchmod(fd.get(), *kept_mode) != 0) return core::Fail(SysError("chmod", path, errno));

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(SysError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return core::Fail(SysError("sync", path, errno));
  if (fd.Close() != 0) return core::Fail(SysError("close", path, errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return core::Fail(SysError("rename", path, errno));
  temp.Keep();

  // The rename itself survives a crash once the directory is flushed; some
  // file systems cannot flush a directory (EINVAL), and lose nothing by it.
  Fd dir(::open(core::Dir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid() && ::fsync(dir.get()) != 0 && errno != EINVAL) return core::Fail(SysError("sync", path, errno));
  return {};
}

}  // namespace cmd
