#include "core/text.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(TextTest, Utf8CutsKeepWholeCharacters) {
  const std::string s =
      "ab\xc3\xa9"
      "c\xe2\x82\xac";  // a b é c €
  struct Case {
    std::size_t n;
    std::string prefix, suffix;
  } cases[] = {
      {2, "ab", ""},
      {3, "ab", "\xe2\x82\xac"},
      {4, "ab\xc3\xa9", "c\xe2\x82\xac"},
      {5,
       "ab\xc3\xa9"
       "c",
       "c\xe2\x82\xac"},
      {6,
       "ab\xc3\xa9"
       "c",
       "\xc3\xa9"
       "c\xe2\x82\xac"},
      {100, s, s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Prefix(s, c.n), c.prefix) << c.n;
    EXPECT_EQ(Utf8Suffix(s, c.n), c.suffix) << c.n;
  }
  // Invalid UTF-8 is cut where asked.
  EXPECT_EQ(Utf8Prefix("\x80\x80\x80\x80", 2), "\x80\x80");
  EXPECT_EQ(Utf8Suffix("\x80\x80\x80\x80", 2), "\x80\x80");
}

TEST(TextTest, PrintableTextReplacesInvalidBytesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text\twith tab\n", "plain text\twith tab\n"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x1b[31mred\x1b[0m", "\xef\xbf\xbd[31mred\xef\xbf\xbd[0m"},
      {"a\rb\x7f\xc2\x9b",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
      {std::string("nul\0byte", 8),
       "nul\xef\xbf\xbd"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << Quote(c.in);
}

TEST(TextTest, QuoteEscapesLikeGo) {
  EXPECT_EQ(Quote("foo"), "\"foo\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
  EXPECT_EQ(Quote("\xc3\xa9\xff"), "\"\xc3\xa9\\xff\"");
  EXPECT_EQ(Quote(""), "\"\"");
}

TEST(TextTest, SplitTrimJoin) {
  EXPECT_EQ(Split("", ','), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(TrimSpace(" \t x y \r\n"), "x y");
  EXPECT_EQ(ReplaceAll("a\nb\n", "\n", " "), "a b ");
  EXPECT_TRUE(EqualsIgnoreCase("Auto", "AUTO"));
  EXPECT_FALSE(EqualsIgnoreCase("Auto", "AUTOS"));
}

}  // namespace
}  // namespace core
