// libFuzzer target for the console's sanitizer of peer text
// (console::Sanitize). Checks, beyond memory safety, that
// - the result holds no byte below 0x20 (line breaks and tabs became
//   spaces, every other control was removed), no DEL and no C1 control in
//   its UTF-8 form (C2 80..C2 9F);
// - it is never longer than the input;
// - sanitizing it again changes nothing;
// - a text without any of those bytes is kept byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/sanitize.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inert(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = console::Sanitize(text);
  Check(Inert(once));
  Check(once.size() <= text.size());
  Check(console::Sanitize(once) == once);
  if (Inert(text)) Check(once == text);
  return 0;
}
