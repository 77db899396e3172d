/*
 * Checks both conversions for two owners, one signed in (user u1, namespace acme) and one with
 * nothing set, through table-driven cases. The cases cover empty input, extra separators and
 * prefixes that match only partly.
 */
#include "platform/flow_id.h"

#include <gtest/gtest.h>

namespace tembra {
namespace {

const FlowOwner kSignedIn{.user_id = "u1", .name_space = "acme"};
// Empty user plus the default namespace from FlowOwner's member initializer, so two-part
// identifiers gain "tembra@".
const FlowOwner kNobody{};

TEST(FlowIdTest, SignedInUserAndNamespace) {
  const struct {
    std::string given;
    std::string long_form;
  } to_long[] = {
      {"demo", "u1@demo"}, {"bob@demo", "acme@bob@demo"}, {"acme@bob@demo", "acme@bob@demo"},
      {"", "u1@"},         {"a@b@c@d", "a@b@c@d"},        {"@demo", "acme@@demo"},
  };
  // Streaming the input after EXPECT_EQ names the failing case in the message.
  for (const auto& c : to_long) EXPECT_EQ(LongFlowId(c.given, kSignedIn), c.long_form) << c.given;

  const struct {
    std::string given;
    std::string short_form;
  } to_short[] = {
      {"u1@demo", "demo"},
      {"acme@bob@demo", "bob@demo"},
      {"other@demo", "other@demo"},
      {"u1@acme@demo", "acme@demo"},  // one prefix at most
      {"acme@u1@demo", "u1@demo"},    // only at the start
      {"u10@demo", "u10@demo"},       // the whole user, with its "@"
      {"u1", "u1"},
  };
  for (const auto& c : to_short) EXPECT_EQ(ShortFlowId(c.given, kSignedIn), c.short_form) << c.given;
}

TEST(FlowIdTest, NothingConfigured) {
  // With no user there is nothing to prepend, so a name alone stays as typed.
  EXPECT_EQ(LongFlowId("demo", kNobody), "demo");
  EXPECT_EQ(LongFlowId("bob@demo", kNobody), "tembra@bob@demo");
  EXPECT_EQ(LongFlowId("", kNobody), "");
  EXPECT_EQ(ShortFlowId("tembra@bob@demo", kNobody), "bob@demo");
  // With no user the user prefix is "@" alone, so a leading "@" is stripped and "@" by itself
  // shortens to "".
  EXPECT_EQ(ShortFlowId("@bob@demo", kNobody), "bob@demo");
  EXPECT_EQ(ShortFlowId("@", kNobody), "");
  EXPECT_EQ(ShortFlowId("bob@demo", kNobody), "bob@demo");

  // An owner whose namespace is empty is in the default one.
  const FlowOwner empty_namespace{.user_id = "", .name_space = ""};
  EXPECT_EQ(LongFlowId("bob@demo", empty_namespace), "tembra@bob@demo");
  EXPECT_EQ(ShortFlowId("tembra@bob@demo", empty_namespace), "bob@demo");
}

}  // namespace
}  // namespace tembra
