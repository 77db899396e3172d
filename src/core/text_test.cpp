/*
 * Checks the text helpers on small inputs: UTF-8 prefix and suffix cuts stop at character
 * boundaries, Quote escapes, AppendHex appends after existing text, and Split, Join, TrimSpace,
 * ReplaceAll and EqualsIgnoreCase behave at their edges.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(TextTest, Utf8CutsKeepWholeCharacters) {
  // The string is 8 bytes: a and b take one each, é two, c one and € three, so most cut sizes fall
  // inside a character.
  const std::string s =
      "ab\xc3\xa9"
      "c\xe2\x82\xac";  // a b é c €
  // For n = 6 the prefix backs off the lead byte of € to 5 bytes, while the last 6 bytes start on
  // é's lead byte and stay whole; for n = 2 both suffix bytes are continuations, so the suffix is
  // empty.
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

TEST(TextTest, QuoteEscapesLikeGo) {
  EXPECT_EQ(Quote("foo"), "\"foo\"");
  // The quote, the backslash, newline and tab get short escapes, and the control byte 0x01 becomes
  // \x01.
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
  // The valid é passes through unchanged while the stray 0xff byte is escaped.
  EXPECT_EQ(Quote("\xc3\xa9\xff"), "\"\xc3\xa9\\xff\"");
  EXPECT_EQ(Quote(""), "\"\"");
}

TEST(TextTest, AppendHexWritesTwoLowerCaseDigitsPerByteAfterWhatIsThere) {
  const unsigned char bytes[] = {0x00, 0x0a, 0x9f, 0xff};
  std::string out = "sha:";
  AppendHex(out, bytes);
  EXPECT_EQ(out, "sha:000a9fff");
  // An empty span appends nothing.
  AppendHex(out, {});
  EXPECT_EQ(out, "sha:000a9fff");
}

TEST(TextTest, SplitTrimJoin) {
  // Splitting empty text yields one empty field, and adjacent separators yield an empty field
  // between them.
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
