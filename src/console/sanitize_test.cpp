#include "console/sanitize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/text.h"

namespace console {
namespace {

using std::string_literals::operator""s;

constexpr char kFffd[] = "\xef\xbf\xbd";  // U+FFFD

// Why `text` could still act on a terminal, or "" when it cannot: it must
// be valid UTF-8 without a control character (but the space) and without a
// bidirectional control.
std::string Unsafe(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t rune = 0;
    const std::size_t length = core::DecodeUtf8(text, i, rune);
    if (length == 0) return "invalid UTF-8 at byte " + std::to_string(i);
    if ((rune < 0x20 && rune != ' ') || (rune >= 0x7F && rune <= 0x9F)) return "control at byte " + std::to_string(i);
    if (rune == 0x061C || rune == 0x200E || rune == 0x200F || (rune >= 0x202A && rune <= 0x202E) ||
        (rune >= 0x2066 && rune <= 0x2069)) {
      return "bidirectional control at byte " + std::to_string(i);
    }
    i += length;
  }
  return "";
}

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
      // C1 controls in UTF-8, alone and as introducers.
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
      // Raw 8-bit C1 bytes (CSI, OSC, DCS, ST, NEL), alone and inside text,
      // are not UTF-8: each becomes U+FFFD, and what they would introduce
      // stays as plain text.
      {"\x9b", kFffd},
      {"\x9d", kFffd},
      {"\x90", kFffd},
      {"\x9c", kFffd},
      {"\x85", kFffd},
      {"\x9b"
       "31m raw",
       kFffd + "31m raw"s},
      {"a\x9d"
       "52;c;aGFja2Vk\x07"
       "b\x9c"
       "c",
       "a"s + kFffd + "52;c;aGFja2Vkb" + kFffd + "c"},
      {"x\x90q#0;2\x9cy", "x"s + kFffd + "q#0;2" + kFffd + "y"},
      {"\x80\x81\x9f", kFffd + ""s + kFffd + kFffd},
      // Invalid UTF-8, one U+FFFD for each byte: stray continuations, a lead
      // byte without its continuations, bytes that never start a character,
      // overlong forms, surrogates and code points above U+10FFFF.
      {"a\xa0\xbf"
       "b",
       "a"s + kFffd + kFffd + "b"},
      {"\xc3", kFffd},
      {"\xc3"
       "a",
       kFffd + "a"s},
      {"cut \xe2\x82", "cut "s + kFffd + kFffd},
      {"\xf0\x9f\x99", kFffd + ""s + kFffd + kFffd},
      {"\xf0\x9f\x99 ", kFffd + ""s + kFffd + kFffd + " "},
      {"\xff\xfe\xf8\xfc", kFffd + ""s + kFffd + kFffd + kFffd},
      {"\xc0\xaf\xc1\xbf", kFffd + ""s + kFffd + kFffd + kFffd},
      {"\xe0\x80\xaf", kFffd + ""s + kFffd + kFffd},
      {"\xf0\x80\x80\xaf", kFffd + ""s + kFffd + kFffd + kFffd},
      {"\xc0\x9b", kFffd + ""s + kFffd},  // an overlong CSI is no CSI
      {"\xed\xa0\x80\xed\xbf\xbf", kFffd + ""s + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"\xf4\x90\x80\x80", kFffd + ""s + kFffd + kFffd + kFffd},
      {"\xf5\x80\x80\x80", kFffd + ""s + kFffd + kFffd + kFffd},
      // ...and the valid characters at those edges are kept.
      {"\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // A removal never joins bytes into a character: each stray byte is
      // judged where it stands.
      {"a\xc2\x1b[m\x85"
       "b",
       "a"s + kFffd + kFffd + "b"},
      {"a\xc2\x07\x9d"
       "0;t",
       "a"s + kFffd + kFffd + "0;t"},
      {"\xc3\x1b]0;t\x07\xa9", kFffd + ""s + kFffd},
      {"\xc2\xc2\x85", kFffd + " "s},
      // Bidirectional controls are shown by their code points.
      {"invoice\xe2\x80\xae"
       "fdp.exe",
       "invoice<U+202E>fdp.exe"},
      {"\xd8\x9c|\xe2\x80\x8e|\xe2\x80\x8f", "<U+061C>|<U+200E>|<U+200F>"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "<U+202A><U+202B><U+202C><U+202D><U+202E>"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "<U+2066><U+2067><U+2068><U+2069>"},
      // Their neighbours are ordinary characters: ZWJ, NNBSP, U+2065,
      // U+206A, ARABIC LETTER MARK's neighbour U+061B.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
      // A bidirectional control cut short is invalid UTF-8.
      {"\xe2\x80", kFffd + ""s + kFffd},
  };
  for (const auto& c : cases) {
    const std::string got = Sanitize(c.in);
    EXPECT_EQ(got, c.want) << core::Quote(c.in);
    EXPECT_EQ(Sanitize(got), got) << core::Quote(c.in);
    EXPECT_EQ(Unsafe(got), "") << core::Quote(c.in);
  }
}

// Random bytes, weighted towards the ones that matter (ESC, sequence
// introducers and terminators, C1, lead and continuation bytes, the bytes
// of bidirectional controls), come out valid, inert and unchanged by a
// second pass.
TEST(SanitizeTest, AnyBytesComeOutInertAndStayAsTheyAre) {
  static constexpr unsigned char kInteresting[] = {0x1b, '[',  ']',  'P',  '\\', 0x07, 0x0d, 0x0a, 0x7f, 0xc2,
                                                   0x9b, 0x9c, 0x9d, 0x90, 0x85, 0xe2, 0x80, 0x81, 0xae, 0xa6,
                                                   0xd8, 0xed, 0xa0, 0xf4, 0x90, 0xbf, 0xc0, 0xff, 'a',  ' '};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, sizeof kInteresting - 1), coin(0, 1), size(0, 64);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int k = size(random); k > 0; --k) {
      text += static_cast<char>(coin(random) ? kInteresting[pick(random)] : byte(random));
    }
    const std::string once = Sanitize(text);
    ASSERT_EQ(Unsafe(once), "") << core::Quote(text) << " gave " << core::Quote(once);
    ASSERT_EQ(Sanitize(once), once) << core::Quote(text);
    ASSERT_LE(once.size(), 4 * text.size()) << core::Quote(text);
  }
}

}  // namespace
}  // namespace console
