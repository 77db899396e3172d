#include "platform/flow_id.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "test_support.h"

namespace tembra {
namespace {

const FlowOwner kSignedIn{.user_id = "u1", .name_space = "acme"};
const FlowOwner kNobody{};

TEST(FlowIdTest, SignedInUserAndNamespace) {
  const struct {
    std::string given;
    std::string long_form;
  } to_long[] = {
      {"demo", "u1@demo"}, {"bob@demo", "acme@bob@demo"}, {"acme@bob@demo", "acme@bob@demo"},
      {"", "u1@"},         {"a@b@c@d", "a@b@c@d"},        {"@demo", "acme@@demo"},
  };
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
  EXPECT_EQ(LongFlowId("demo", kNobody), "demo");
  EXPECT_EQ(LongFlowId("bob@demo", kNobody), "tembra@bob@demo");
  EXPECT_EQ(LongFlowId("", kNobody), "");
  EXPECT_EQ(ShortFlowId("tembra@bob@demo", kNobody), "bob@demo");
  EXPECT_EQ(ShortFlowId("@bob@demo", kNobody), "bob@demo");
  EXPECT_EQ(ShortFlowId("@", kNobody), "");
  EXPECT_EQ(ShortFlowId("bob@demo", kNobody), "bob@demo");

  // An owner whose namespace is empty is in the default one.
  const FlowOwner empty_namespace{.user_id = "", .name_space = ""};
  EXPECT_EQ(LongFlowId("bob@demo", empty_namespace), "tembra@bob@demo");
  EXPECT_EQ(ShortFlowId("tembra@bob@demo", empty_namespace), "bob@demo");
}

TEST(FlowIdTest, TheStoreIsReadAtEachCall) {
  test::TempDir home;
  config::Store store;
  ASSERT_TRUE(store.InitConfig(home.path()).ok());
  ASSERT_TRUE(
      store.SetConfig({{config::kTembraUserId, std::string("u1")}, {config::kTembraNamespace, std::string("acme")}})
          .ok());
  EXPECT_EQ(MakeLongFlowId("demo", store), "u1@demo");
  EXPECT_EQ(MakeLongFlowId("bob@demo", store), "acme@bob@demo");
  EXPECT_EQ(MakeShortFlowId("u1@demo", store), "demo");
  EXPECT_EQ(MakeShortFlowId("acme@bob@demo", store), "bob@demo");

  // As after logout: the keys stay, empty.
  ASSERT_TRUE(
      store.ResetConfig({{config::kTembraUserId, std::string()}, {config::kTembraNamespace, std::string()}}).ok());
  EXPECT_EQ(MakeLongFlowId("demo", store), "demo");
  EXPECT_EQ(MakeLongFlowId("bob@demo", store), "tembra@bob@demo");
  EXPECT_EQ(MakeShortFlowId("tembra@bob@demo", store), "bob@demo");
  EXPECT_EQ(MakeShortFlowId("@demo", store), "demo");
  EXPECT_EQ(FlowOwnerFromConfig(store).name_space, "tembra");
}

}  // namespace
}  // namespace tembra
