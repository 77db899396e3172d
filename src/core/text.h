#pragma once
// Text helpers shared by every module. All cutting is UTF-8 aware: a cut
// never lands inside a multi-byte character.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// The length of the UTF-8 character that starts at `s[i]` (1 to 4), with
/// its code point in `rune`; 0 when the bytes there are not valid UTF-8: a
/// stray continuation byte, a lead byte without its continuations, an
/// overlong form, a surrogate (U+D800..U+DFFF) or a code point above
/// U+10FFFF. `i` must be less than `s.size()`.
[[nodiscard]] std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& rune);

/// The longest prefix of `s` of at most `max_bytes` bytes that does not end
/// inside a UTF-8 character.
[[nodiscard]] std::string_view Utf8Prefix(std::string_view s, std::size_t max_bytes);
/// The longest suffix of `s` of at most `max_bytes` bytes that does not begin
/// inside a UTF-8 character.
[[nodiscard]] std::string_view Utf8Suffix(std::string_view s, std::size_t max_bytes);

/// `s` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);
[[nodiscard]] std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
[[nodiscard]] std::vector<std::string> Split(std::string_view s, char sep);
[[nodiscard]] std::string Join(const std::vector<std::string>& parts, std::string_view sep);
[[nodiscard]] std::string AsciiLower(std::string_view s);
[[nodiscard]] std::string AsciiUpper(std::string_view s);
[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);

/// Appends `bytes` to `out` in lower-case hexadecimal, two digits a byte.
void AppendHex(std::string& out, std::span<const unsigned char> bytes);

/// A double-quoted, escaped form of `s` (quotes, backslashes and control
/// characters escaped, printable UTF-8 kept), as in `unknown command "x"`.
[[nodiscard]] std::string Quote(std::string_view s);

}  // namespace core
