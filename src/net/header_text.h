#pragma once
// What may stand in a request's header line, for both clients (HTTP and
// WebSocket): a header is refused before anything is sent when its name or
// value could end the line early or start another.

#include <algorithm>
#include <string_view>

namespace net {

/// The header in which the engine (its API, proxy and socket) and the
/// compute platform take a secret.
inline constexpr char kSecretKeyHeader[] = "X-SECRET-KEY";

/// A header name: one or more visible ASCII characters other than ':'.
[[nodiscard]] inline bool IsHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f && c != ':';
  });
}

/// Whether `text` holds a CR, an LF or a NUL, any of which would cut a
/// header line (or a path handed to the C library) short.
[[nodiscard]] inline bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace net
