#include "console/sanitize.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace console {
namespace {

using std::string_literals::operator""s;

TEST(SanitizeTest, RemovesSequencesAndControlsKeepsText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Ordinary text, UTF-8 included, is kept byte for byte.
      {"plain text, 100% ok", "plain text, 100% ok"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82 \xc2\xa0nbsp",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82 \xc2\xa0nbsp"},
      {"", ""},
      // CSI: colours, erase, cursor moves, private modes.
      {"\x1b[1;31mred\x1b[0m \x1b[2K\x1b[10;5H\x1b[?25lx", "red x"},
      {"a\x1b[>4;2mb", "ab"},
      // OSC up to BEL or ST: clipboard, window title, hyperlink.
      {"a\x1b]52;c;aGVsbG8=\x07z", "az"},
      {"a\x1b]0;owned\x1b\\z", "az"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      // DCS, SOS, PM and APC strings up to ST; BEL does not end them.
      {"a\x1bPq#0;2;0;0;0\x07more\x1b\\z", "az"},
      {"a\x1bXsos\x1b\\b\x1b^pm\x1b\\c\x1b_apc\x1b\\d", "abcd"},
      // Two-byte and intermediate ESC sequences.
      {"a\x1b"
       "7b\x1b"
       "8c\x1b(Bd\x1b#8e\x1b=f",
       "abcdef"},
      // A lone ESC, at the end or before a control or a non-ASCII byte.
      {"end\x1b", "end"},
      {"a\x1b\x1b"
       "b",
       "a"},
      {"a\x1b\nb", "a b"},
      {"a\x1b\xc3\xa9", "a\xc3\xa9"},
      // Sequences cut off by the end of the text are removed to the end.
      {"a\x1b]0;title without end", "a"},
      {"a\x1b[12;3", "a"},
      {"a\x1bP1$r", "a"},
      // A string ends before an ESC that starts another sequence.
      {"a\x1b]0;t\x1b[1mb", "ab"},
      // C1 controls in their 8-bit UTF-8 form, alone and as introducers.
      {"a\xc2\x9b"
       "31mb\xc2\x9d"
       "52;c;eA==\x07"
       "c\xc2\x90q\xc2\x9c"
       "d",
       "abcd"},
      {"a\xc2\x80\xc2\x8d\xc2\x96"
       "b",
       "ab"},
      {"a\xc2\x9f"
       "apc",
       "a"},
      {"a\xc2\x9d"
       "0;t\xc2\x9c"
       "b\xc2\x85"
       "c",
       "ab c"},
      // Other C0 controls and DEL are removed; the bell among them.
      {"bell\x07\x00\x01\x08\x7f!"s, "bell!"},
      // Line breaks and tabs become one space each; CR LF is one break.
      {"a\nb\rc\r\nd\te\vf\fg", "a b c d e f g"},
      {"a\n\nb\r\n\r\nc", "a  b  c"},
      {"a\x1b"
       "Eb",
       "a b"},
      // Invalid UTF-8 is kept as it is...
      {"bad \xff\xfe \xc3 \x80 \xed\xa0\x80 \xc0\xaf", "bad \xff\xfe \xc3 \x80 \xed\xa0\x80 \xc0\xaf"},
      {"\x9b"
       "31m raw",
       "\x9b"
       "31m raw"},
      // ...but no removal joins stray bytes into a C1 control.
      {"a\xc2\x1b[m\x85"
       "b",
       "a\xc2"
       "b"},
      {"a\xc2\x07\x9d"
       "0;t",
       "a\xc2"
       "0;t"},
      {"\xc2\xc2\x85", "\xc2 "},
  };
  for (const auto& c : cases) {
    const std::string got = Sanitize(c.in);
    EXPECT_EQ(got, c.want) << core::Quote(c.in);
    EXPECT_EQ(Sanitize(got), got) << core::Quote(c.in);
  }
}

}  // namespace
}  // namespace console
