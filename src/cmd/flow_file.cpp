/*
 * Saves a flow file in two stages. First it opens the parent directory, making any missing
 * parents, and gives that directory to the owner. Then it replaces the file atomically. Each
 * stage's failure carries that stage's own hint.
 */
#include "cmd/flow_file.h"

#include "cmd/messages.h"
#include "core/path.h"

namespace cmd {

core::Status SaveFlowFile(const std::string& path, std::string_view bytes,
                          const std::optional<core::FileOwner>& owner) {
  const std::string dir_path = core::Dir(path);
  auto dir = core::Directory::Open(dir_path, {.missing = core::MissingDirectory::kMakeAll});
  if (!dir.ok()) return core::Fail(dir.error(), {msg::kDirectoryHint});
  // The ownership failure is returned as it is, with no hint added.
  if (auto given = dir->GiveIfMade(owner); !given.ok()) return given;
  // Errors name the path the user gave, not the temporary file.
  auto written = core::AtomicReplace(path, bytes,
                                     {.temporary = core::Temporary::kPerProcess,
                                      .owner = owner,
                                      .ownership = core::Ownership::kGive,
                                      .error_path = core::ErrorPath::kGiven});
  if (!written.ok()) return core::Fail(written.error(), {msg::kFileInUseHint});
  return {};
}

}  // namespace cmd
