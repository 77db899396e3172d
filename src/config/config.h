#pragma once
// The configuration store: one flat YAML mapping in ~/.korvan/config.yaml,
// loaded once at start-up and written whole on every change. Main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <variant>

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

/// Finds the home directory, creates ~/.korvan and config.yaml when missing,
/// loads the file and writes back app-uid, app-gid and app-user. The caller
/// prints a failure and ends the process.
[[nodiscard]] core::Status InitConfig();
/// The same against an explicit home directory (tests).
[[nodiscard]] core::Status InitConfigAt(const std::string& home);

/// Sets every key in memory, then rewrites the file.
[[nodiscard]] core::Status SetConfig(const Values& values);
/// Like SetConfig, for clearing keys; no second attempt on failure.
[[nodiscard]] core::Status ResetConfig(const Values& values);

/// Empty text when missing; integers are given in decimal.
[[nodiscard]] std::string GetConfigAsString(const std::string& key);
/// 0 when missing or not a number.
[[nodiscard]] std::int64_t GetConfigAsInt(const std::string& key);

/// ~/.korvan/config.yaml and ~/.korvan.
[[nodiscard]] std::string ConfigFile();
[[nodiscard]] std::string ConfigDir();

}  // namespace config
