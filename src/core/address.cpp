#include "core/address.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

#include "core/text.h"

namespace core {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsCanonicalUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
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

bool IsPrivateV4(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> IpAddress::V4() const {
  if (!v6) return std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
  return std::array<std::uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

bool IpAddress::IsPrivate() const {
  if (auto v4 = V4()) return IsPrivateV4(*v4);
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
  // inet_pton stops at a NUL byte: whatever follows one would go unread.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  in6_addr addr{};
  if (inet_pton(AF_INET6, s.c_str(), &addr) != 1) return std::nullopt;
  // Embedded dotted parts follow the same no-leading-zero rule.
  const std::size_t dot = s.find('.');
  if (dot != std::string::npos && !ParseV4(std::string_view(s).substr(s.rfind(':') + 1))) return std::nullopt;
  ip.v6 = true;
  for (std::size_t i = 0; i < 16; ++i) ip.bytes[i] = addr.s6_addr[i];
  return ip;
}

bool IsUuid(std::string_view text) {
  switch (text.size()) {
    case 36:
      return IsCanonicalUuid(text);
    case 38:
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
