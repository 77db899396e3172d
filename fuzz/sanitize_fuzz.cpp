// libFuzzer target for the console's sanitizer of peer text
// (console::Sanitize). Checks, beyond memory safety, that
// - the result is valid UTF-8 (core::DecodeUtf8 takes every character of
//   it) and holds no byte below 0x20 (line breaks and tabs became spaces,
//   every other control was removed), no DEL, no C1 control (U+0080..U+009F)
//   and no bidirectional control (U+061C, U+200E, U+200F, U+202A..U+202E,
//   U+2066..U+2069);
// - it is at most four times as long as the input (U+FFFD for one invalid
//   byte, "<U+061C>" for two);
// - sanitizing it again changes nothing;
// - a text that is already all of that is kept byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/sanitize.h"
#include "core/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsBidiControl(char32_t rune) {
  return rune == 0x061C || rune == 0x200E || rune == 0x200F || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

bool Inert(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t rune = 0;
    const std::size_t length = core::DecodeUtf8(text, i, rune);
    if (length == 0) return false;
    if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F) || IsBidiControl(rune)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = console::Sanitize(text);
  Check(Inert(once));
  Check(once.size() <= 4 * text.size());
  Check(console::Sanitize(once) == once);
  if (Inert(text)) Check(once == text);
  return 0;
}
