#pragma once
// JSON helpers for API clients: parsing that never throws, dumping that never
// throws, and getters that read a missing member, a null or a value of
// another type as the default (peers send null for empty lists).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/status.h"

namespace net {

/// The one JSON value in `text` (white space around it allowed).
[[nodiscard]] core::Result<nlohmann::json> ParseJson(std::string_view text);

/// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown on.
[[nodiscard]] std::string DumpJson(const nlohmann::json& value);

/// The member `key` of `object`; nullptr when `object` is not an object or
/// the member is missing or null.
[[nodiscard]] const nlohmann::json* Member(const nlohmann::json& object, std::string_view key);

/// The text member `key`; `fallback` when missing, null or not a text.
[[nodiscard]] std::string GetString(const nlohmann::json& object, std::string_view key, std::string_view fallback = {});
/// The integer member `key`; `fallback` when missing, null, not an integer or
/// out of range.
[[nodiscard]] std::int64_t GetInt(const nlohmann::json& object, std::string_view key, std::int64_t fallback = 0);
/// The boolean member `key`; `fallback` when missing, null or not a boolean.
[[nodiscard]] bool GetBool(const nlohmann::json& object, std::string_view key, bool fallback = false);
/// The array member `key`; an empty array when missing, null or not an array.
[[nodiscard]] const nlohmann::json& GetArray(const nlohmann::json& object, std::string_view key);
/// The object member `key`; an empty object when missing, null or not an object.
[[nodiscard]] const nlohmann::json& GetObject(const nlohmann::json& object, std::string_view key);

}  // namespace net
