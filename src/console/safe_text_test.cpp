/*
 * Proves at compile time that strings, string views and pointers cannot turn into SafeText
 * implicitly while literals can. Also checks that Sanitized matches Sanitize, and that the cuts
 * never split a character or a styling sequence.
 */
#include "console/safe_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "console/sanitize.h"

namespace console {
namespace {

// The rule of the type: the terminal's writers take SafeText, and no text
// held in a string becomes one without Sanitized or SafeText::Own.
static_assert(!std::is_convertible_v<std::string, SafeText>);
static_assert(!std::is_convertible_v<const std::string&, SafeText>);
static_assert(!std::is_convertible_v<std::string_view, SafeText>);
static_assert(!std::is_convertible_v<const char*, SafeText>);
// A six-element char array is a five-letter literal plus its terminator, which the template
// constructor accepts.
static_assert(std::is_convertible_v<const char (&)[6], SafeText>);

TEST(SafeTextTest, PeerTextBecomesSafeTextOnlyAsSanitizeMakesIt) {
  const std::string peer = "\x1b]52;c;aGk=\x07rm\xe2\x80\xae-rf\x9b";
  // The peer text holds an OSC string, a right-to-left override and a raw byte; Sanitized must
  // equal Sanitize byte for byte.
  EXPECT_EQ(Sanitized(peer).str(), Sanitize(peer));
}

TEST(SafeTextTest, CutsNeverEndInsideACharacterOrAStyle) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  };
  // Cutting "h\xc3\xa9llo" at 2 would split the two-byte character, so only "h" is kept; the style
  // cases show a partial sequence dropped, a whole one kept, and one byte after it.
  const Case cases[] = {
      {"h\xc3\xa9llo", 2, "h"},
      {"ab\x1b[31;1mcd\x1b[0m", 5, "ab"},
      {"ab\x1b[31;1mcd\x1b[0m", 9, "ab\x1b[31;1m"},
      {"ab\x1b[31;1mcd\x1b[0m", 10, "ab\x1b[31;1mc"},
      {"abc", 10, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeText::Own(c.text).Prefix(c.max_bytes).str(), c.prefix) << c.max_bytes;
  }
  EXPECT_EQ(SafeText::Own("h\xc3\xa9llo").Suffix(4).str(), "llo");
  EXPECT_EQ(SafeText(" \tabc\n").Trimmed(), SafeText("abc"));
  EXPECT_EQ(SafeText("error").FirstUpper(), SafeText("Error"));
  EXPECT_EQ(SafeText("").FirstUpper(), SafeText(""));
}

}  // namespace
}  // namespace console
