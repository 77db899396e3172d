#pragma once
// JSON helpers for API clients: parsing that never throws and bounds how
// deeply a text may nest, dumping that never throws, and getters that read a
// missing member, a null or a value of another type as the default (peers
// send null for empty lists).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/status.h"

NLOHMANN_JSON_NAMESPACE_BEGIN
template <typename BasicJsonType>
struct json_sax;
NLOHMANN_JSON_NAMESPACE_END

namespace net {

/// How many arrays and objects JSON from outside may hold inside one another
/// (`[[1]]` nests 2 levels). Every reader of outside JSON refuses a deeper
/// text as it refuses one that is not JSON: ParseJson, ParseJsonEvents and
/// ScanJson (json_scan.h).
///
/// Why 512: the records peers send nest a handful of levels (a Docker
/// container's inspection 5, an engine project with its variables' values a
/// few more), so this leaves members that are only carried (a project's
/// variables, a flow's properties) ample room. A parsed value is still
/// copied, dumped and compared by nlohmann-json's recursive functions,
/// which take up to 1.8 KiB of stack a level in a Debug build under
/// AddressSanitizer (about 150 bytes in Release): under 1 MiB at this depth,
/// within the 8 MiB of the main thread, where commands parse and walk every
/// reply. The engine socket's I/O thread and the image pull only scan their
/// messages, and ScanJson keeps its nesting on the heap, as do nlohmann-json's
/// parser and its destructor. Without this bound the walks after parsing
/// overflow the main thread's stack at a few thousand levels under
/// AddressSanitizer and some tens of thousands in Release: a reply of a few
/// kilobytes to a hundred.
inline constexpr std::size_t kMaxJsonDepth = 512;
/// The reason given for a text nested deeper than kMaxJsonDepth.
inline constexpr char kJsonTooDeep[] = "nested deeper than 512 levels";

/// The one JSON value in `text` (white space around it allowed), nested at
/// most kMaxJsonDepth deep. Fails with the parser's error, or with
/// kJsonTooDeep.
[[nodiscard]] core::Result<nlohmann::json> ParseJson(std::string_view text);

/// Reads the one JSON value in `text` as ParseJson does, reporting its parts
/// to `events` (nlohmann-json's SAX interface) instead of building a value:
/// for readers that want document order or numbers as written. Fails as
/// ParseJson does, and when a handler of `events` returns false; on failure
/// the events reported so far stand (parse_error is called only for the
/// parser's own errors). Any thread.
[[nodiscard]] core::Status ParseJsonEvents(std::string_view text, nlohmann::json_sax<nlohmann::json>& events);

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
