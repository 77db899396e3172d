#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace core {
namespace {

TEST(CommandLineTest, QuotesWhatWouldSplitOrEscape) {
  using std::string_view_literals::operator""sv;
  struct Case {
    std::string_view argument;
    std::string_view quoted;
  } cases[] = {
      {"plain", "plain"},
      {"--version", "--version"},
      // Backslashes without a quote after them stay as they are.
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"vertical\vtab", "\"vertical\vtab\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"("\"")"},
      // Backslashes before a quote are doubled and the quote escaped.
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      // Before the closing quote they are doubled, so that it stays one.
      {R"(dir with space\)", R"("dir with space\\")"},
      {R"(x y\\)", R"("x y\\\\")"},
      // What would end the argument early and add another.
      {R"(x" --add "y)", R"("x\" --add \"y")"},
      {R"(x\" --add)", R"("x\\\" --add")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(CommandLineTest, NamesTheProgramInQuotesThenEachArgument) {
  EXPECT_EQ(CommandLine(R"(C:\Program Files\Docker\docker.exe)", {"compose", "--version"}),
            R"("C:\Program Files\Docker\docker.exe" compose --version)");
  EXPECT_EQ(CommandLine(R"(C:\bin\tool.exe)", {}), R"("C:\bin\tool.exe")");
  EXPECT_EQ(CommandLine(R"(C:\bin\tool.exe)", {"", "a b"}), R"("C:\bin\tool.exe" "" "a b")");
}

TEST(CommandLineTest, RefusesWhatNoCommandLineCarries) {
  using std::string_literals::operator""s;
  EXPECT_EQ(CommandLine(R"(C:\a"b.exe)", {}), std::nullopt);
  EXPECT_EQ(CommandLine("C:\\a\0b.exe"s, {}), std::nullopt);
  EXPECT_EQ(CommandLine(R"(C:\bin\tool.exe)", {"ok", "cut\0here"s}), std::nullopt);
}

}  // namespace
}  // namespace core
