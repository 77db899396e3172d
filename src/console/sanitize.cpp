#include "console/sanitize.h"

namespace console {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr unsigned char kC1Lead = 0xC2;  // first byte of U+0080..U+00BF

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
bool In(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }
bool IsC1Second(unsigned char b) { return In(b, 0x80, 0x9F); }

// Whether `s` holds the string terminator at `i`: ESC "\" or C2 9C.
std::size_t TerminatorLength(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 0;
  if (s[i] == kEsc && s[i + 1] == '\\') return 2;
  if (At(s, i) == kC1Lead && At(s, i + 1) == 0x9C) return 2;
  return 0;
}

// The end of a control string that starts at `i`: after its terminator
// (ST, or BEL when `bel_ends`), before an ESC that starts another sequence,
// or the end of the text.
std::size_t SkipString(std::string_view s, std::size_t i, bool bel_ends) {
  while (i < s.size()) {
    if (bel_ends && s[i] == kBel) return i + 1;
    if (const std::size_t st = TerminatorLength(s, i); st != 0) return i + st;
    if (s[i] == kEsc) return i;
    ++i;
  }
  return i;
}

// The end of a CSI sequence whose parameters start at `i`: after its final
// byte, or before the first byte that cannot belong to it.
std::size_t SkipCsi(std::string_view s, std::size_t i) {
  while (i < s.size() && In(At(s, i), 0x20, 0x3F)) ++i;
  if (i < s.size() && In(At(s, i), 0x40, 0x7E)) ++i;
  return i;
}

// What follows an introducer: `fe` is the 7-bit byte after ESC ("[", "]",
// ...) or the C1 control's byte less 0x40, and `i` the position after it.
std::size_t SkipIntroduced(std::string_view s, std::size_t i, char fe) {
  switch (fe) {
    case '[':
      return SkipCsi(s, i);
    case ']':
      return SkipString(s, i, true);
    case 'P':
    case 'X':
    case '^':
    case '_':
      return SkipString(s, i, false);
    default:
      return i;
  }
}

// The end of an escape sequence whose ESC stood just before `i`.
std::size_t SkipEscape(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  const unsigned char b = At(s, i);
  if (In(b, 0x20, 0x2F)) {  // intermediate bytes, then a final byte
    while (i < s.size() && In(At(s, i), 0x20, 0x2F)) ++i;
    if (i < s.size() && In(At(s, i), 0x30, 0x7E)) ++i;
    return i;
  }
  if (In(b, 0x30, 0x7E)) return SkipIntroduced(s, i + 1, static_cast<char>(b));
  return i;  // ESC before a control or a non-ASCII byte stands alone
}

bool IsLineBreakOrTab(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = At(text, i);
    if (b == static_cast<unsigned char>(kEsc)) {
      if (i + 1 < text.size() && text[i + 1] == 'E') {  // NEL
        out += ' ';
        i += 2;
        continue;
      }
      i = SkipEscape(text, i + 1);
      continue;
    }
    if (b == kC1Lead && i + 1 < text.size() && IsC1Second(At(text, i + 1))) {
      const char fe = static_cast<char>(At(text, i + 1) - 0x40);
      if (fe == 'E') out += ' ';
      i = SkipIntroduced(text, i + 2, fe);
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      if (IsLineBreakOrTab(static_cast<char>(b))) out += ' ';
      // CR LF is one line break.
      i += (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (IsC1Second(b) && !out.empty() && static_cast<unsigned char>(out.back()) == kC1Lead) {
      ++i;
      continue;
    }
    out += static_cast<char>(b);
    ++i;
  }
  return out;
}

}  // namespace console
