// libFuzzer target for the UUID and IP address option values (core::IsUuid,
// core::ParseIp with its IPv4 form and private-range test). Checks, beyond
// memory safety, that
// - IsUuid agrees with a regular expression of its four forms;
// - ParseIp agrees with the C library's inet_pton: for text without ":" with
//   AF_INET (which also refuses leading zeros), for other text with AF_INET6,
//   giving the same bytes; a text holding a NUL byte is no address;
// - the IPv4 form is the address itself or the one an IPv4-mapped IPv6
//   address carries, and it is private exactly in 10.0.0.0/8, 172.16.0.0/12
//   and 192.168.0.0/16.

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "core/address.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool MatchesUuid(const std::string& text) {
  static const std::regex kForms(
      "([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"
      "|[0-9a-fA-F]{32}"
      "|[\\s\\S]([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})[\\s\\S]"
      "|[uU][rR][nN]:[uU][uU][iI][dD]:([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})",
      std::regex::ECMAScript | std::regex::optimize);
  return std::regex_match(text, kForms);
}

bool PrivateV4(const std::array<std::uint8_t, 4>& a) {
  const std::uint32_t v = std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
  return (v & 0xFF000000u) == 0x0A000000u || (v & 0xFFF00000u) == 0xAC100000u || (v & 0xFFFF0000u) == 0xC0A80000u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (size <= 64) Check(core::IsUuid(text) == MatchesUuid(text));  // longer texts are never one

  const auto ip = core::ParseIp(text);
  const bool has_nul = text.find('\0') != std::string::npos;
  if (has_nul) {
    Check(!ip.has_value());
    return 0;
  }
  if (text.find(':') == std::string::npos) {
    in_addr v4{};
    const bool valid = inet_pton(AF_INET, text.c_str(), &v4) == 1;
    Check(ip.has_value() == valid);
    if (!valid) return 0;
    Check(!ip->v6 && std::memcmp(ip->bytes.data(), &v4, 4) == 0);
    const auto form = ip->V4();
    Check(form.has_value() && std::memcmp(form->data(), &v4, 4) == 0);
    Check(ip->IsPrivate() == PrivateV4(*form));
    return 0;
  }
  in6_addr v6{};
  const bool valid = inet_pton(AF_INET6, text.c_str(), &v6) == 1;
  Check(ip.has_value() == valid);
  if (!valid) return 0;
  Check(ip->v6 && std::memcmp(ip->bytes.data(), v6.s6_addr, 16) == 0);
  const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const bool mapped = std::memcmp(v6.s6_addr, kMapped, 12) == 0;
  const auto form = ip->V4();
  Check(form.has_value() == mapped);
  if (mapped) {
    Check(std::memcmp(form->data(), v6.s6_addr + 12, 4) == 0);
    Check(ip->IsPrivate() == PrivateV4(*form));
  } else {
    Check(ip->IsPrivate() == ((v6.s6_addr[0] & 0xFE) == 0xFC));
  }
  return 0;
}
