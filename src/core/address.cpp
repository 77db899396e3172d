/*
 * Hand-written parsers for IP address and UUID text. ParseIp picks IPv4 when the text has no colon
 * and IPv6 otherwise. ParseV6 hands a dotted tail to ParseV4, collects the group bytes, then
 * widens a "::" gap to fill 16 bytes. IpAddress::V4 unwraps IPv4-mapped IPv6, so IsPrivate applies
 * the IPv4 ranges to both forms.
 */
#include "core/address.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/text.h"

namespace core {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsCanonicalUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Dashes sit at offsets 8, 13, 18 and 23 of the 8-4-4-4-12 layout; every other character must
    // be a hex digit.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

// Four decimal parts of 0-255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> ParseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  const auto parts = Split(s, '.');
  if (parts.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& p = parts[i];
    // "0" passes but "010" does not. The three-digit cap keeps value under 1000 before the 255
    // check.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// IPv6 text as the C library's inet_pton reads it: groups of one to four
// hexadecimal digits split by ":", at most one "::" standing for one or more
// zero groups, and a dotted IPv4 address (four decimal parts of 0-255
// without leading zeros) in place of the last two groups. Written out here
// so that every system reads the same texts as addresses.
std::optional<std::array<std::uint8_t, 16>> ParseV6(std::string_view s) {
  std::array<std::uint8_t, 16> out{};
  std::size_t filled = 0;          // bytes written to out
  std::optional<std::size_t> gap;  // where "::" stands
  std::size_t i = 0;
  if (s.empty()) return std::nullopt;
  // A leading colon is only valid as "::". Starting at index 1 makes the second colon the one that
  // records the gap at byte 0.
  if (s[0] == ':') {
    if (s.size() < 2 || s[1] != ':') return std::nullopt;
    i = 1;
  }
  std::size_t token = i;  // start of the current group
  std::size_t digits = 0;
  unsigned value = 0;
  bool dotted = false;
  while (i < s.size()) {
    const char c = s[i++];
    if (const int digit = HexValue(c); digit >= 0) {
      // A fifth digit rejects the group, so "12345::" and "00001::" fail.
      if (digits == 4) return std::nullopt;
      value = (value << 4) | static_cast<unsigned>(digit);
      ++digits;
      continue;
    }
    if (c == ':') {
      token = i;
      if (digits == 0) {
        if (gap) return std::nullopt;
        gap = filled;
        continue;
      }
      // A colon that ends the text after a group ("1:") is rejected, and so is a ninth group.
      if (i == s.size() || filled + 2 > out.size()) return std::nullopt;
      out[filled++] = static_cast<std::uint8_t>(value >> 8);
      out[filled++] = static_cast<std::uint8_t>(value & 0xFF);
      digits = 0;
      value = 0;
      continue;
    }
    if (c == '.' && filled + 4 <= out.size()) {
      const auto v4 = ParseV4(s.substr(token));
      if (!v4) return std::nullopt;
      for (const std::uint8_t byte : *v4) out[filled++] = byte;
      digits = 0;
      dotted = true;
      break;
    }
    return std::nullopt;
  }
  if (!dotted && digits > 0) {
    if (filled + 2 > out.size()) return std::nullopt;
    out[filled++] = static_cast<std::uint8_t>(value >> 8);
    out[filled++] = static_cast<std::uint8_t>(value & 0xFF);
  }
  if (gap) {
    // "::" stands for at least one group of zeros.
    if (filled == out.size()) return std::nullopt;
    // Moves the bytes after the gap to the end and zeroes the middle. For "1::2", gap is 2 and
    // filled is 4, so bytes 2-3 move to 14-15 and bytes 2-13 become zero.
    const std::size_t tail = filled - *gap;
    std::copy_backward(out.begin() + static_cast<std::ptrdiff_t>(*gap),
                       out.begin() + static_cast<std::ptrdiff_t>(filled), out.end());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(*gap), out.end() - static_cast<std::ptrdiff_t>(tail), 0);
    filled = out.size();
  }
  // Without a gap, fewer than eight groups (as in "1:2:3") leave the address short.
  if (filled != out.size()) return std::nullopt;
  return out;
}

bool IsPrivateV4(const std::array<std::uint8_t, 4>& a) {
  // The mask keeps the upper nibble of the second byte, so 172.16 through 172.31 match.
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> IpAddress::V4() const {
  if (!v6) return std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
  // The IPv4-mapped form is ten zero bytes, then 0xFF 0xFF, then the IPv4 address.
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
  return std::array<std::uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

bool IpAddress::IsPrivate() const {
  if (auto v4 = V4()) return IsPrivateV4(*v4);
  // Masking the low bit matches first bytes 0xFC and 0xFD, which is the fc00::/7 range.
  return (bytes[0] & 0xFE) == 0xFC;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  IpAddress ip;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseV4(text);
    if (!v4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) ip.bytes[i] = (*v4)[i];
    return ip;
  }
  const auto v6 = ParseV6(text);
  if (!v6) return std::nullopt;
  ip.v6 = true;
  ip.bytes = *v6;
  return ip;
}

bool IsUuid(std::string_view text) {
  switch (text.size()) {
    case 36:
      return IsCanonicalUuid(text);
    case 38:
      // Only the inner 36 characters are checked; the outer two may be any characters.
      return IsCanonicalUuid(text.substr(1, 36));
    case 45:
      return EqualsIgnoreCase(text.substr(0, 9), "urn:uuid:") && IsCanonicalUuid(text.substr(9));
    case 32:
      for (char c : text) {
        if (!IsHex(c)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace core
