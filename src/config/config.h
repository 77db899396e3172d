#pragma once
// The configuration store: one flat YAML mapping in ~/.korvan/config.yaml,
// opened once at start-up by the entry, handed to the commands, and written
// whole on every change. Main thread only.
//
// Writes are atomic: the new contents go to a temporary file in the same
// directory, which is flushed to disk and renamed over the old file, so a
// crash, a full disk or a kill leaves either the old file or the new one.
// A writer holds a lock on its temporary file until the rename, and each
// write removes the temporary files that no writer holds any more (those of
// killed processes). Two processes writing at once leave one whole result.
// The file holds secrets and is always created with mode 0600.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/file.h"
#include "core/status.h"

namespace config {

/// A stored value: text or integer.
using Value = std::variant<std::string, std::int64_t>;
using Values = std::map<std::string, Value>;

inline constexpr char kAppUid[] = "app-uid";
inline constexpr char kAppGid[] = "app-gid";
inline constexpr char kAppUser[] = "app-user";
inline constexpr char kTembraNamespace[] = "tembra-namespace";
inline constexpr char kTembraUserId[] = "tembra-user-id";
inline constexpr char kTembraUserEmail[] = "tembra-user-email";
inline constexpr char kTembraUserToken[] = "tembra-user-token";
inline constexpr char kVolume[] = "volume";
inline constexpr char kSecret[] = "secret";
inline constexpr char kExtensions[] = "extensions";
inline constexpr char kComputeUnitPointer[] = "korvan-compute-unit-pointer";
inline constexpr char kComputeUnitProtocol[] = "korvan-compute-unit-protocol";
inline constexpr char kComputeUnitIp[] = "korvan-compute-unit-ip";
inline constexpr char kNamespacePointer[] = "korvan-namespace-pointer";
inline constexpr char kNamespaceSecret[] = "korvan-namespace-secret";
inline constexpr char kUserPointer[] = "korvan-user-pointer";
inline constexpr char kUserSecret[] = "korvan-user-secret";

/// The values InitConfig stores on every start.
inline constexpr std::int64_t kDefaultAppId = 1000;
inline constexpr char kDefaultAppUser[] = "root";

/// Error and hint when the home directory cannot be found.
inline constexpr char kHomeDirError[] = "Error getting user home directory";
inline constexpr char kHomeDirHint[] = "Please ensure that the user home directory is accessible";

/// The home directory: `home` (the variable core::HomeVariable names, HOME
/// or on Windows USERPROFILE) when it is set and not empty, else what the
/// system's account records give (core::AccountHomeDirectory); empty when
/// neither gives one.
[[nodiscard]] std::string HomeDir(const std::optional<std::string>& home);

/// The configuration store of one home directory. The entry opens the
/// process's one store and hands it to the commands; a store that was never
/// opened reads every key as missing and refuses writes. Main thread only.
class Store {
 public:
  Store();
  ~Store();
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;

  /// Opens the store of `home` (empty: the home directory is unknown):
  /// creates ~/.korvan and config.yaml when missing, loads the file and
  /// stores app-uid, app-gid and app-user. The file is only rewritten when
  /// that changes its bytes. A file that cannot be read or is not a YAML
  /// mapping fails and is left untouched; the store is then not open.
  /// The caller prints a failure and ends the process.
  [[nodiscard]] core::Status InitConfig(const std::string& home);

  /// Sets every key (lower-cased) in memory, then rewrites the file. When the
  /// write fails and no file exists, one more attempt creates it; the error
  /// of the last attempt is returned. Memory keeps the new values either way.
  [[nodiscard]] core::Status SetConfig(const Values& values);
  /// Like SetConfig, for clearing keys; no second attempt on failure.
  [[nodiscard]] core::Status ResetConfig(const Values& values);

  /// Empty text when missing; integers are given in decimal. Keys are matched
  /// without regard to case.
  [[nodiscard]] std::string GetConfigAsString(const std::string& key) const;
  /// 0 when missing or not a decimal number.
  [[nodiscard]] std::int64_t GetConfigAsInt(const std::string& key) const;

  /// ~/.korvan/config.yaml and ~/.korvan; empty before InitConfig succeeded.
  [[nodiscard]] const std::string& ConfigFile() const;
  [[nodiscard]] const std::string& ConfigDir() const;

  /// Whom `up` gives the engine's data directory and `compose` flow files
  /// and their directory: the stored app-uid and app-gid, when the process
  /// runs as root. Only root can give files away: for any other user this is
  /// nothing, since that user already owns what it created. Fails with
  /// "chown <path>: invalid owner <uid>:<gid>" for ids that are no ids.
  [[nodiscard]] core::Result<std::optional<core::FileOwner>> AppOwner(std::string_view path) const;

 private:
  friend core::Result<std::string> RewriteConfigText(const std::string& bytes);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

/// The bytes that a configuration file holding `bytes` is rewritten to:
/// loaded as InitConfig loads the file (keys lower-cased, the last of equal
/// keys winning, an empty file an empty mapping) and written back as
/// SetConfig writes it, without the keys InitConfig adds. Fails as loading
/// fails, naming the file "config.yaml". Touches neither the disk nor any
/// store; any thread.
[[nodiscard]] core::Result<std::string> RewriteConfigText(const std::string& bytes);

/// Whether `bytes` are exactly what the store writes for a table of its own
/// values (texts of printable ASCII and integers under plain keys), the form
/// it reads without the YAML parser. RewriteConfigText gives such bytes
/// back unchanged. Any thread.
[[nodiscard]] bool IsOwnConfigForm(const std::string& bytes);

}  // namespace config
