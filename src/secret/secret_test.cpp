/*
 * Checks that generated secrets keep their prefix, add 128 lowercase hex digits and differ from
 * one call to the next.
 */
#include "secret/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace secret {
namespace {

bool IsLowerHex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

TEST(NewSecretTest, PrefixFollowedBy128LowercaseHexDigits) {
  // Both an empty and a five-character prefix are tried, so the expected sizes are 128 and 133
  // characters.
  for (const std::string prefix : {"", "self."}) {
    auto s = NewSecret(prefix);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->size(), prefix.size() + 128);
    EXPECT_EQ(s->substr(0, prefix.size()), prefix);
    EXPECT_TRUE(IsLowerHex(s->substr(prefix.size()))) << *s;
  }
}

TEST(NewSecretTest, EverySecretIsNew) {
  auto a = NewSecret("self.");
  auto b = NewSecret("self.");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // The engine keeps 32 characters; those must differ too.
  EXPECT_NE(a->substr(0, 32), b->substr(0, 32));
}

}  // namespace
}  // namespace secret
