#include "console/sanitize.h"

#include "core/text.h"

namespace console {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr unsigned char kC1Lead = 0xC2;          // first byte of U+0080..U+00BF
constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
bool In(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }
bool IsPrintableAscii(unsigned char b) { return In(b, 0x20, 0x7E); }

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
// ...) or the C1 control's code point less 0x40, and `i` the position after
// it.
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

bool IsLineBreakOrTab(unsigned char b) { return b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r'; }

// The controls of the Unicode bidirectional algorithm that change the order
// in which the rest of a line is shown: ALM, LRM, RLM, the embeddings and
// overrides with their pop, and the isolates with theirs.
bool IsBidiControl(char32_t rune) {
  return rune == 0x061C || rune == 0x200E || rune == 0x200F || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

// "<U+XXXX>" for a code point below U+10000.
void AppendCodePoint(std::string& out, char32_t rune) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "<U+";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 0xF];
  out += '>';
}

}  // namespace

std::string Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = At(text, i);
    if (IsPrintableAscii(b)) {
      std::size_t end = i + 1;
      while (end < text.size() && IsPrintableAscii(At(text, end))) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (b == static_cast<unsigned char>(kEsc)) {
      if (i + 1 < text.size() && text[i + 1] == 'E') {  // NEL
        out += ' ';
        i += 2;
        continue;
      }
      i = SkipEscape(text, i + 1);
      continue;
    }
    if (b < 0x80) {  // the other C0 controls and DEL
      if (IsLineBreakOrTab(b)) out += ' ';
      // CR LF is one line break.
      i += (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    char32_t rune = 0;
    const std::size_t length = core::DecodeUtf8(text, i, rune);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (rune <= 0x9F) {  // a C1 control
      const char fe = static_cast<char>(rune - 0x40);
      if (fe == 'E') out += ' ';  // NEL
      i = SkipIntroduced(text, i + length, fe);
      continue;
    }
    if (IsBidiControl(rune)) {
      AppendCodePoint(out, rune);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

SafeText Sanitized(std::string_view text) { return SafeText(Sanitize(text)); }

}  // namespace console
