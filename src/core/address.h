#pragma once
// IP address and UUID parsing used to validate user options.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

/// A parsed IP address.
struct IpAddress {
  bool v6 = false;                       // parsed from IPv6 text
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in bytes[0..3] when !v6

  /// The IPv4 form: the address itself, or the IPv4 address that an
  /// IPv4-mapped IPv6 address (::ffff:a.b.c.d) carries.
  [[nodiscard]] std::optional<std::array<std::uint8_t, 4>> V4() const;
  /// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 (also when mapped), fc00::/7.
  [[nodiscard]] bool IsPrivate() const;
};

/// Parses dotted IPv4 (four decimal parts, no leading zeros) or IPv6 text.
[[nodiscard]] std::optional<IpAddress> ParseIp(std::string_view text);

/// True for a UUID in one of its four textual forms: 8-4-4-4-12 hex digits,
/// 32 hex digits, the 36-character form with one character on each side
/// (braces), or "urn:uuid:" (any case) before the 36-character form.
[[nodiscard]] bool IsUuid(std::string_view text);

}  // namespace core
