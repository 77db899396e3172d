#include "cmd/flow_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/file.h"

namespace cmd {

core::Result<bool> MakeMissingDirectory(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  // Fails as well for a path that exists but is no directory.
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::SystemFailure("mkdir", dir, ec.value());
  return true;
}

core::Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  // Errors name the path the user gave, not the temporary file.
  return core::AtomicReplace(path, bytes,
                             {.temporary = core::Temporary::kPerProcess, .error_path = core::ErrorPath::kGiven});
}

}  // namespace cmd
