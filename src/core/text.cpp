/*
 * Text helpers over UTF-8 byte strings. DecodeUtf8 reads one code point and rejects overlong,
 * surrogate and out-of-range forms. Utf8Prefix, Utf8Suffix and Quote build on it, so cuts land
 * between whole characters and invalid bytes show up as escapes. The other functions trim,
 * replace, split, join, change ASCII case, compare without case and write hexadecimal.
 */
#include "core/text.h"

#include <algorithm>
#include <cctype>

namespace core {

namespace {

// Continuation bytes have the form 10xxxxxx, that is 0x80 through 0xBF.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Returns the byte length of the character at i, with its code point stored in rune, or 0 when the
// bytes there are not valid UTF-8. i must be below s.size().
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& rune) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (c < 0x80) {
    rune = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // The lead byte's high bits give the length and its low bits the first bits of the code point;
    // min is the smallest value that needs this many bytes.
    len = 2, rune = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, rune = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, rune = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return 0;
    rune = (rune << 6) | (b & 0x3F);
  }
  // This rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, C0 80
  // decodes to 0, which is below min 0x80, so the result is 0.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

std::string_view Utf8Prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the cut character; keep
  // it only when it fits whole.
  std::size_t start = end;
  while (start > 0 && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  // When start equals end, s[max_bytes] begins a character, so the cut already falls on a
  // boundary.
  if (start != end) {
    char32_t rune;
    const std::size_t len = DecodeUtf8(s, start, rune);
    // For "aé" (61 C3 A9) with max_bytes 2, start is 1 and len is 2. Since 1+2 exceeds 2, end
    // becomes 1 and the result is "a".
    end = (len != 0 && start + len <= max_bytes) ? start + len : start;
    // A stray continuation run (invalid UTF-8) is cut where asked.
    if (len == 0) end = max_bytes;
  }
  return s.substr(0, end);
}

// Returns at most the last max_bytes bytes, never starting inside a valid character.
std::string_view Utf8Suffix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t begin = s.size() - max_bytes;
  if (!IsContinuation(static_cast<unsigned char>(s[begin]))) return s.substr(begin);
  // The cut falls inside a character: start after it when it is valid UTF-8;
  // otherwise (stray continuation bytes) cut where asked.
  std::size_t lead = begin;
  while (lead > 0 && IsContinuation(static_cast<unsigned char>(s[lead]))) --lead;
  char32_t rune;
  const std::size_t len = DecodeUtf8(s, lead, rune);
  // For C3 A9 62 with max_bytes 2, begin is 1 and lead is 0. Since 0+2 is past 1, begin becomes 2
  // and the result is "b".
  if (len != 0 && lead + len > begin) begin = lead + len;
  return s.substr(begin);
}

std::string_view TrimSpace(std::string_view s) {
  // Only these six ASCII whitespace bytes are trimmed; other Unicode spaces stay.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would match at every position, so the input is returned unchanged.
  if (from.empty()) return std::string(s);
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search resumes after the match, so replaced text is never rescanned: ReplaceAll("aaa",
    // "aa", "a") gives "aa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The result always has one more part than there are separators: Split("a,,b", ',') is {"a", "",
// "b"} and Split("", ',') is {""}.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) {
      parts.emplace_back(s.substr(pos));
      return parts;
    }
    parts.emplace_back(s.substr(pos, hit - pos));
    pos = hit + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strings of different lengths skip the two lowercased copies.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

void AppendHex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * bytes.size());
  // Each byte becomes two lowercase digits, high nibble first: 0xAB appends "ab".
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

// Wraps s in double quotes and escapes quotes, backslashes and control characters. Invalid bytes
// become \xNN, and valid printable characters, non-ASCII ones included, are copied unchanged.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // A byte, or a code point below U+0100, as two hexadecimal digits.
  const auto append_hex = [&out](char32_t value) {
    const auto byte = static_cast<unsigned char>(value);
    AppendHex(out, {&byte, 1});
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t rune;
    const std::size_t len = DecodeUtf8(s, i, rune);
    // An invalid byte is escaped on its own and decoding restarts at the next byte, so one bad
    // byte does not swallow the character after it.
    if (len == 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      append_hex(b);
      ++i;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Remaining C0 controls and DEL become \x escapes: 0x1B is written as \x1b.
        if (rune < 0x20 || rune == 0x7F) {
          out += "\\x";
          append_hex(rune);
        } else if (rune >= 0x80 && rune < 0xA0) {
          out += "\\u00";
          append_hex(rune);
        } else {
          // Anything else is copied as its original len bytes.
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace core
