/*
 * Tests FlagValueSpans on the real "login" command of the root tree. It checks each form in which
 * the password flag's value can appear in the argument list. An ArgSpan is read here as {argument
 * index, offset inside that argument, length}. The expected spans follow from that:
 * "--password=pw" gives {1, 11, 2} because "--password=" is 11 characters long. Every argument
 * equal to the value in a flag position is reported, even when another flag owns it.
 */
#include "cmd/common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/root.h"

namespace cmd {
namespace {

struct SpanCase {
  std::string name;
  std::vector<std::string> args;
  std::string value;
  std::vector<ArgSpan> spans;
};

// Prints only the case name, so a failing parameter is identified by its description.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class FlagValueSpansTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(FlagValueSpansTest, FindsWhereThePasswordStands) {
  const auto root = NewRootCommand();
  const cli::Command* login = root->FindChild("login");
  ASSERT_NE(login, nullptr);
  // The value is passed in, and spans mark where it stands, not where the flag does.
  EXPECT_EQ(FlagValueSpans(*login, GetParam().args, "password", GetParam().value), GetParam().spans);
}

// "-ppw" gives offset 2 past "-p", and "-p=pw" gives offset 3. When the e-mail equals the
// password, both words are reported. Other flags alone, or an empty value, yield no span.
INSTANTIATE_TEST_SUITE_P(
    Forms, FlagValueSpansTest,
    ::testing::Values(
        SpanCase{"short, next word", {"login", "-e", "a@b", "-p", "pw"}, "pw", {{4, 0, 2}}},
        SpanCase{"long, next word", {"login", "--password", "pw"}, "pw", {{2, 0, 2}}},
        SpanCase{"long with =", {"login", "--password=pw", "-e", "a@b"}, "pw", {{1, 11, 2}}},
        SpanCase{"short, attached", {"login", "-ppw"}, "pw", {{1, 2, 2}}},
        SpanCase{"short with =", {"login", "-p=pw"}, "pw", {{1, 3, 2}}},
        SpanCase{"inherited flag first", {"--no-color", "login", "-p", "pw"}, "pw", {{3, 0, 2}}},
        SpanCase{"given twice: both", {"login", "-p", "old", "--password", "pw"}, "pw", {{2, 0, 3}, {4, 0, 2}}},
        SpanCase{"the e-mail is the password too", {"login", "-e", "pw", "-p", "pw"}, "pw", {{2, 0, 2}, {4, 0, 2}}},
        // Before the command word the root does not know -p, yet the parser
        // gives login the word after the command word: every equal word goes.
        SpanCase{
            "flag before the command word", {"-p", "login", "login", "-e", "a@b"}, "login", {{1, 0, 5}, {2, 0, 5}}},
        SpanCase{"other flags only", {"login", "-e", "a@b", "-nacme"}, "pw", {}},
        SpanCase{"other value with =", {"login", "-n=pw"}, "x", {}},
        SpanCase{"empty value", {"login", "-p", ""}, "", {}}));

// An unknown flag name, or a boolean flag that takes no value, never yields a span, even when the
// next word equals the value.
TEST(FlagValueSpansTest, UnknownOrBooleanFlagsHaveNone) {
  const auto root = NewRootCommand();
  const cli::Command* login = root->FindChild("login");
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(FlagValueSpans(*login, {"login", "--secret", "pw"}, "secret", "pw").empty());
  EXPECT_TRUE(FlagValueSpans(*login, {"login", "--no-color", "pw"}, "no-color", "pw").empty());
}

}  // namespace
}  // namespace cmd
