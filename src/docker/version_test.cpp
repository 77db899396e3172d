/*
 * Tests DottedVersion: which texts parse, how Format(3) prints them, and how pairs compare in both
 * directions.
 */
#include "docker/version.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(DockerVersionTest, ParsesDottedVersions) {
  struct Case {
    const char* text;
    bool parses;
    const char* formatted;  // Format(3)
  };
  // Leading zeros are accepted and dropped ("01.044" gives 1.44.0), and the build part never
  // appears in Format's output. Whitespace, a capital "V", empty fields, empty suffixes, a number
  // beyond 64 bits, and a "/" in a label all fail.
  for (const Case& c : {
           Case{"1.44", true, "1.44.0"},
           Case{"v1.45.0", true, "1.45.0"},
           Case{"1", true, "1.0.0"},
           Case{"1.2.3.4", true, "1.2.3.4"},
           Case{"1.44-rc.1+build.7", true, "1.44.0-rc.1"},
           Case{"01.044", true, "1.44.0"},
           Case{"", false, ""},
           Case{"v", false, ""},
           Case{"1.", false, ""},
           Case{".1", false, ""},
           Case{"1..44", false, ""},
           Case{"1.44-", false, ""},
           Case{"1.44+", false, ""},
           Case{"1.4a", false, ""},
           Case{" 1.44", false, ""},
           Case{"1.44 ", false, ""},
           Case{"V1.44", false, ""},
           Case{"99999999999999999999.1", false, ""},
           Case{"1.44-rc/1", false, ""},
       }) {
    const auto version = DottedVersion::Parse(c.text);
    ASSERT_EQ(version.has_value(), c.parses) << '"' << c.text << '"';
    if (version) {
      EXPECT_EQ(version->Format(3), c.formatted) << c.text;
    }
  }
}

TEST(DockerVersionTest, ComparesNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Numbers compare as integers (100 > 44), and a pre-release part lowers only a version whose
  // numbers are otherwise equal. Build parts never matter.
  for (const Case& c : {
           Case{"1.44", "1.44.0", 0},
           Case{"1.43", "1.44", -1},
           Case{"1.100", "1.44", 1},
           Case{"2", "1.99.99", 1},
           Case{"1.44-rc1", "1.44", -1},
           Case{"1.44.1-rc1", "1.44", 1},
           Case{"1.44+a", "1.44+b", 0},
           Case{"1.44-alpha", "1.44-beta", -1},
           Case{"1.44-rc.2", "1.44-rc.10", -1},
           Case{"1.44-1", "1.44-a", -1},
           Case{"1.44-rc", "1.44-rc.1", -1},
       }) {
    const auto a = DottedVersion::Parse(c.a);
    const auto b = DottedVersion::Parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(a->Compare(*b), c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result.
    EXPECT_EQ(b->Compare(*a), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace service
