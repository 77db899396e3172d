#include "config/config.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "config/codec.h"
#include "core/file.h"
#include "core/host.h"
#include "core/path.h"
#include "core/text.h"

namespace config {

namespace {

constexpr char kDirName[] = ".korvan";
constexpr char kFileName[] = "config.yaml";
constexpr core::FileMode kFileMode = 0600;
// The largest file the store reads: a configuration holds a few hundred
// bytes, and the file may belong to a user with fewer rights than the one
// running the tool.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 20;

using core::SystemFailure;

// The app user's id as a file owner (uid and gid).
constexpr core::FileOwner kAppOwner{static_cast<core::OwnerId>(kDefaultAppId),
                                    static_cast<core::OwnerId>(kDefaultAppId)};

enum class Fallback { kCreateWhenMissing, kNone };

// Result of reading the configuration file.
struct FileBytes {
  bool exists = false;
  std::string bytes;
};

// Reads the whole file. A missing file is not an error; a directory or any
// other non-regular file is, and so is a link that is not followed (see
// core/file.h). A file readable by others is tightened to the owner's bits,
// since it holds secrets; but never a file elsewhere that a second name,
// planted in the directory by its owner, leads to.
core::Result<FileBytes> ReadConfigFile(const std::string& path) {
  auto located = core::Locate(path);
  if (!located.ok()) return located.failure();
  if (!located->found) return FileBytes{};
  auto fd = located->OpenForReading();
  if (!fd.ok()) return fd.failure();
  const core::Result<core::FileFacts> st = core::FactsOf(*fd, path);
  if (!st.ok()) return st.failure();
  const core::Result<core::FileFacts> dir = core::FactsOf(located->directory.handle(), path);
  if (!dir.ok()) return dir.failure();
  if (st->kind == core::FileKind::kDirectory) return SystemFailure("read", path, EISDIR);
  if (st->kind != core::FileKind::kRegular) return core::Failure{fmt::format("read {}: not a regular file", path), {}};
  if (st->size > kMaxFileBytes) return SystemFailure("read", path, EFBIG);
  // Nobody else can have given a second name to a file in a directory whose
  // links are followed; elsewhere only a file of one name and of the
  // directory's owner (or this user) is the configuration's own. (Where the
  // system has no mode bits nor owner ids, an ACL guards the file instead
  // and nothing is tightened here.)
  const bool own = located->directory.follows_links() ||
                   (st->names == 1 && st->owner && (st->owner == core::ProcessUser() || st->owner == dir->owner));
  if (st->mode && (*st->mode & 077) != 0 && own) (void)core::SetMode(*fd, *st->mode & 0700, path);
  auto bytes = core::ReadAll(fd->native(), path);
  if (!bytes.ok()) return bytes.failure();
  return FileBytes{true, std::move(bytes).value()};
}

// How the file is replaced: atomically, beside it, with writers that were
// killed cleaned up after; readable by its owner only, since it holds
// secrets; a replaced file keeps its owner and a new one goes to the app
// user (as root).
const core::AtomicFileOptions kWriteOptions{
    .temporary = core::Temporary::kLockedPerProcess,
    .mode = kFileMode,
    .owner = kAppOwner,
};

}  // namespace

class Store::Impl {
 public:
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }

  core::Status Open(const std::string& home) {
    if (home.empty()) return core::Fail(kHomeDirError, {kHomeDirHint});
    dir_ = core::JoinPath({home, kDirName});
    file_ = core::JoinPath({dir_, kFileName});

    if (auto s = PrepareDir(); !s) return s;
    auto read = ReadConfigFile(file_);
    if (!read) return read.status();
    auto own_form = Parse(read->bytes);
    if (!own_form) return own_form.status();
    loaded_ = true;
    // A file that is already what the store writes needs no rewriting when
    // it holds the fixed keys: starting is not a change, so commands such as
    // --help never touch the disk.
    if (*own_form && Holds(kAppGid, kDefaultAppId) && Holds(kAppUid, kDefaultAppId) &&
        Holds(kAppUser, std::string(kDefaultAppUser))) {
      return {};
    }

    Put(kAppGid, kDefaultAppId);
    Put(kAppUid, kDefaultAppId);
    Put(kAppUser, std::string(kDefaultAppUser));
    auto bytes = Serialize();
    if (!bytes) return bytes.status();
    // Starting is not a change: leave the file alone when it already says
    // exactly this, so that commands such as --help never touch the disk.
    if (read->exists && *bytes == read->bytes) return {};
    return Write(*bytes, Fallback::kCreateWhenMissing);
  }

  core::Status Set(const Values& values, Fallback fallback) {
    if (!loaded_) return core::Fail("the configuration is not loaded");
    for (const auto& entry : values) {
      std::visit([&](const auto& v) { Put(entry.first, v); }, entry.second);
    }
    auto bytes = Serialize();
    if (!bytes) return bytes.status();
    return Write(*bytes, fallback);
  }

  // What a file holding `bytes` is rewritten to, without the keys Open
  // adds; `file` names it in errors.
  static core::Result<std::string> Rewrite(std::string file, const std::string& bytes) {
    Impl store;
    store.file_ = std::move(file);
    if (auto s = store.Parse(bytes); !s) return s.failure();
    return store.Serialize();
  }

  [[nodiscard]] std::string GetString(const std::string& key) const {
    const auto it = values_.find(core::AsciiLower(key));
    if (it == values_.end()) return "";
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&it->second)) return std::to_string(*number);
    return std::get<Foreign>(it->second).scalar;
  }

  [[nodiscard]] std::int64_t GetInt(const std::string& key) const {
    const auto it = values_.find(core::AsciiLower(key));
    if (it == values_.end()) return 0;
    if (const auto* number = std::get_if<std::int64_t>(&it->second)) return *number;
    return ParseDecimal(GetString(key)).value_or(0);
  }

 private:
  template <typename T>
  void Put(const std::string& key, const T& value) {
    values_.insert_or_assign(core::AsciiLower(key), Stored(value));
  }

  // Whether `key` (lower case) holds `value`, of the same kind.
  template <typename T>
  [[nodiscard]] bool Holds(const std::string& key, const T& value) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return false;
    const T* held = std::get_if<T>(&it->second);
    return held != nullptr && *held == value;
  }

  // Creates the directory (one level) when missing and gives it to the app
  // user when running as root.
  [[nodiscard]] core::Status PrepareDir() const {
    auto dir = core::Directory::Open(dir_, {.missing = core::MissingDirectory::kMakeLast});
    if (!dir.ok()) return dir.status();
    return dir->GiveIfMade(kAppOwner);
  }

  // Loads the file's mapping; gives whether it was in the store's own form.
  [[nodiscard]] core::Result<bool> Parse(const std::string& bytes) {
    auto decoded = DecodeConfig(bytes, file_);
    if (!decoded.ok()) return decoded.failure();
    values_ = std::move(decoded->values);
    return decoded->own_form;
  }

  [[nodiscard]] core::Result<std::string> Serialize() const { return EncodeConfig(values_, file_); }

  [[nodiscard]] core::Status Write(const std::string& bytes, Fallback fallback) const {
    auto status = core::AtomicReplace(file_, bytes, kWriteOptions);
    if (status || fallback == Fallback::kNone) return status;
    // One more try only when there is no file at all, to create it. When a
    // file exists, the first error is the one that explains the failure.
    if (!core::NothingAt(file_)) return status;
    return core::AtomicReplace(file_, bytes, kWriteOptions);
  }

  bool loaded_ = false;
  std::string dir_;
  std::string file_;
  Table values_;
};

std::string HomeDir(const std::optional<std::string>& home) {
  if (home && !home->empty()) return *home;
  return core::AccountHomeDirectory().value_or("");
}

Store::Store() : impl_(std::make_unique<Impl>()) {}
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

core::Status Store::InitConfig(const std::string& home) {
  auto opened = std::make_unique<Impl>();
  auto status = opened->Open(home);
  impl_ = status ? std::move(opened) : std::make_unique<Impl>();
  return status;
}

core::Result<std::string> RewriteConfigText(const std::string& bytes) { return Store::Impl::Rewrite(kFileName, bytes); }

bool IsOwnConfigForm(const std::string& bytes) { return ReadOwnForm(bytes).has_value(); }

core::Status Store::SetConfig(const Values& values) { return impl_->Set(values, Fallback::kCreateWhenMissing); }

core::Status Store::ResetConfig(const Values& values) { return impl_->Set(values, Fallback::kNone); }

std::string Store::GetConfigAsString(const std::string& key) const { return impl_->GetString(key); }

std::int64_t Store::GetConfigAsInt(const std::string& key) const { return impl_->GetInt(key); }

const std::string& Store::ConfigDir() const { return impl_->dir(); }

const std::string& Store::ConfigFile() const { return impl_->file(); }

core::Result<std::optional<core::FileOwner>> Store::AppOwner(std::string_view path) const {
  if (!core::MayGiveFilesAway()) return std::optional<core::FileOwner>();
  const std::int64_t uid = GetConfigAsInt(kAppUid);
  const std::int64_t gid = GetConfigAsInt(kAppGid);
  // -1 would mean "leave unchanged" to chown; refuse it and anything that
  // does not fit an id.
  constexpr std::int64_t kMaxId = std::numeric_limits<std::uint32_t>::max() - 1;
  if (uid < 0 || uid > kMaxId || gid < 0 || gid > kMaxId) {
    return core::Failure{fmt::format("chown {}: invalid owner {}:{}", path, uid, gid), {}};
  }
  return std::optional<core::FileOwner>(
      core::FileOwner{static_cast<core::OwnerId>(uid), static_cast<core::OwnerId>(gid)});
}

}  // namespace config
