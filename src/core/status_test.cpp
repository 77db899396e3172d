#include "core/status.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

// failure() of a success is defined: an empty failure, so that code that
// passes it on without asking ok() first reads no freed or foreign memory.
TEST(StatusTest, FailureOfASuccessIsEmpty) {
  const Status ok;
  EXPECT_TRUE(ok.failure().error.empty());
  EXPECT_TRUE(ok.failure().hints.empty());
  EXPECT_TRUE(ok.error().empty());
  EXPECT_TRUE(ok.hints().empty());

  const Result<std::string> value = std::string("v");
  EXPECT_TRUE(value.failure().error.empty());
  EXPECT_TRUE(value.failure().hints.empty());
  EXPECT_TRUE(value.error().empty());
}

TEST(StatusTest, FailureTravelsUnchanged) {
  const Status failed = Fail("boom", {"try again"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().error, "boom");
  EXPECT_EQ(failed.hints(), Hints{"try again"});

  const Result<int> result = failed.failure();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().error, "boom");
  EXPECT_EQ(result.status().hints(), Hints{"try again"});
}

}  // namespace
}  // namespace core
