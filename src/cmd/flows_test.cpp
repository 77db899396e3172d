/*
 * Checks the rules shared by the flow commands, in three tests. A table of namespace, user and
 * token combinations checks Private. ReadFlowAccess is checked on a fresh configuration and on a
 * filled one. SignedInOwner is checked as the store changes between calls. The configuration tests
 * build their store in a temporary home directory before anything is read.
 */
#include "cmd/flows.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "secret/encryption.h"
#include "support/test_support.h"

namespace cmd {
namespace {

TEST(FlowAccessTest, PrivateNeedsAnotherNamespaceAUserAndAToken) {
  // The last case shows that the comparison with the default namespace is case sensitive: "Tembra"
  // counts as another namespace, so it gives private mode.
  struct Case {
    std::string name_space, user_id, token;
    bool is_private;
  } cases[] = {
      {"acme", "u1", "tok", true}, {"tembra", "u1", "tok", false}, {"", "u1", "tok", false},
      {"acme", "", "tok", false},  {"acme", "u1", "", false},      {"Tembra", "u1", "tok", true},
  };
  for (const Case& c : cases) {
    // Designated initializers must follow declaration order, so user_id is listed before
    // name_space here.
    const FlowAccess access{{.user_id = c.user_id, .name_space = c.name_space}, c.token};
    EXPECT_EQ(access.Private(), c.is_private) << c.name_space << "/" << c.user_id << "/" << c.token;
  }
}

TEST(FlowAccessTest, ReadsTheConfigurationAndDecryptsTheToken) {
  test::TempDir home;
  World world;
  ASSERT_TRUE(world.store.InitConfig(home.path()).ok());
  // A fresh configuration reads as the default namespace "tembra" with no user and no token, so
  // the access is public.
  EXPECT_EQ(ReadFlowAccess(world)->owner.name_space, "tembra");
  EXPECT_FALSE(ReadFlowAccess(world)->Private());

  // The token is sealed with the world's own secrets, so ReadFlowAccess can decrypt it back to
  // "tok-1".
  auto encrypted = world.secrets.Encrypt("tok-1");
  ASSERT_TRUE(encrypted.ok());
  ASSERT_TRUE(world.store
                  .SetConfig({{config::kTembraNamespace, "acme"},
                              {config::kTembraUserId, "u1"},
                              {config::kTembraUserToken, *encrypted}})
                  .ok());
  FlowAccess access = ReadFlowAccess(world).value();
  EXPECT_EQ(access.owner.name_space, "acme");
  EXPECT_EQ(access.owner.user_id, "u1");
  EXPECT_EQ(access.token, "tok-1");
  EXPECT_TRUE(access.Private());

  // A token written in the clear does not decrypt and is used as it is.
  ASSERT_TRUE(world.store.SetConfig({{config::kTembraUserToken, "plain-token"}}).ok());
  EXPECT_EQ(ReadFlowAccess(world)->token, "plain-token");
}

TEST(FlowAccessTest, TheSignedInOwnerIsReadFromTheStoreAtEachCall) {
  test::TempDir home;
  config::Store store;
  ASSERT_TRUE(store.InitConfig(home.path()).ok());
  ASSERT_TRUE(store.SetConfig({{config::kTembraUserId, "u1"}, {config::kTembraNamespace, "acme"}}).ok());
  // With u1 signed in, a bare name gets the user as its prefix ("demo" becomes "u1@demo"). A name
  // that already has an owner gets the namespace ("bob@demo" becomes "acme@bob@demo"), and
  // ShortFlowId removes that namespace again.
  EXPECT_EQ(tembra::LongFlowId("demo", SignedInOwner(store)), "u1@demo");
  EXPECT_EQ(tembra::LongFlowId("bob@demo", SignedInOwner(store)), "acme@bob@demo");
  EXPECT_EQ(tembra::ShortFlowId("acme@bob@demo", SignedInOwner(store)), "bob@demo");

  // As after logout: the keys stay, empty, and the namespace is the default.
  ASSERT_TRUE(store.ResetConfig({{config::kTembraUserId, ""}, {config::kTembraNamespace, ""}}).ok());
  // The empty namespace reads as "tembra" and the user is empty, so "demo" stays unprefixed and
  // "@demo" shortens to "demo".
  EXPECT_EQ(SignedInOwner(store).name_space, "tembra");
  EXPECT_EQ(tembra::LongFlowId("demo", SignedInOwner(store)), "demo");
  EXPECT_EQ(tembra::ShortFlowId("@demo", SignedInOwner(store)), "demo");
}

}  // namespace
}  // namespace cmd
