/*
 * Table tests for ParseIp and IsUuid: which texts parse, whether the result has an IPv4 form and
 * lies in a private range, the exact 16 bytes that IPv6 text yields, and which UUID spellings
 * pass.
 */
#include "core/address.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace core {
namespace {

TEST(AddressTest, ParsesAddressesWithTheirIpv4Form) {
  using std::string_view_literals::operator""sv;
  // The string_view literals keep embedded NUL bytes, so a value with text after a NUL is parsed
  // whole and rejected.
  struct Case {
    std::string_view text;
    bool parses, has_v4, is_private;
  } cases[] = {
      {"203.0.113.7", true, true, false},
      {"192.168.1.10", true, true, true},
      {"10.1.2.3", true, true, true},
      {"172.16.0.1", true, true, true},
      {"172.31.255.255", true, true, true},
      {"172.32.0.1", true, true, false},
      {"127.0.0.1", true, true, false},
      {"::ffff:203.0.113.7", true, true, false},
      {"::ffff:192.168.0.1", true, true, true},
      {"::1", true, false, false},
      {"fd12::1", true, false, true},
      {"fe80::1", true, false, false},
      {"2001:db8::1", true, false, false},
      {"010.0.0.1", false, false, false},
      {"1.2.3", false, false, false},
      {"256.1.1.1", false, false, false},
      {"", false, false, false},
      {"AUTO", false, false, false},
      {"1.2.3.4 ", false, false, false},
      {"fe80::1%eth0", false, false, false},
      // Text after a NUL byte is part of the value too.
      {"fd00::1\0junk"sv, false, false, false},
      {"1.2.3.4\0"sv, false, false, false},
  };
  // Privacy is checked only for texts that parse. The mapped cases show IsPrivate applying the
  // IPv4 ranges through V4.
  for (const auto& c : cases) {
    const auto ip = ParseIp(c.text);
    // ASSERT stops at the first case whose parse result differs, since the checks below need an
    // address.
    ASSERT_EQ(ip.has_value(), c.parses) << c.text;
    if (!ip) continue;
    EXPECT_EQ(ip->V4().has_value(), c.has_v4) << c.text;
    EXPECT_EQ(ip->IsPrivate(), c.is_private) << c.text;
  }
}

// IPv6 text is read as the C library's inet_pton reads it, on every system.
TEST(AddressTest, ReadsIpv6TextAsTheCLibraryDoes) {
  // hex holds the 16 bytes as 32 lowercase hex digits, matching the two-digit lowercase formatting
  // below.
  struct Case {
    const char* text;
    const char* hex;  // the 16 bytes; nullptr: no address
  } cases[] = {
      {"::", "00000000000000000000000000000000"},
      {"1::", "00010000000000000000000000000000"},
      {"::1:2", "00000000000000000000000000010002"},
      {"::0001", "00000000000000000000000000000001"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      // "::" may stand for a single zero group.
      {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
      {"::FFFF:a:b", "00000000000000000000ffff000a000b"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"0:0:0:0:0:ffff:10.0.0.1", "00000000000000000000ffff0a000001"},
      // "::" must stand for at least one group.
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"::1:2:3:4:5:6:7:8", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"::1.2.3.04", nullptr},
      {"::ffff:1.2.3", nullptr},
      {"::1.2.3.4.5", nullptr},
      {"1.2.3.4::", nullptr},
      {"12345::", nullptr},
      {"00001::", nullptr},
      {"1:", nullptr},
      {":1", nullptr},
      {":::", nullptr},
      {"1::2::3", nullptr},
  };
  for (const auto& c : cases) {
    const auto ip = ParseIp(c.text);
    ASSERT_EQ(ip.has_value(), c.hex != nullptr) << c.text;
    if (!ip) continue;
    EXPECT_TRUE(ip->v6) << c.text;
    std::string hex;
    for (const std::uint8_t byte : ip->bytes) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, c.hex) << c.text;
  }
}

TEST(AddressTest, AcceptsTheFourUuidForms) {
  // "x...y" passes because the 38-character form checks only its inner 36 characters. The URN
  // prefix is matched in upper case too.
  const char* good[] = {
      "f47ac10b-58cc-4372-a567-0e02b2c3d479",   "F47AC10B-58CC-4372-A567-0E02B2C3D479",
      "f47ac10b58cc4372a5670e02b2c3d479",       "{f47ac10b-58cc-4372-a567-0e02b2c3d479}",
      "xf47ac10b-58cc-4372-a567-0e02b2c3d479y", "URN:UUID:f47ac10b-58cc-1372-a567-0e02b2c3d479",
  };
  // Each bad text fails in a different way: wrong length, a non-hex character, dashes in the wrong
  // places, a misspelled prefix (length 44 matches no form), and underscores in place of dashes.
  const char* bad[] = {"abc",
                       "NEW",
                       "",
                       "f47ac10b-58cc-4372-a567-0e02b2c3d47g",
                       "f47ac10b58cc-4372-a567-0e02b2c3d479x",
                       "urn:uid:f47ac10b-58cc-4372-a567-0e02b2c3d479",
                       "f47ac10b_58cc_4372_a567_0e02b2c3d479"};
  for (const char* g : good) EXPECT_TRUE(IsUuid(g)) << g;
  for (const char* b : bad) EXPECT_FALSE(IsUuid(b)) << b;
}

}  // namespace
}  // namespace core
