/*
 * Implements the cuts and case change of SafeText. Each returns a new SafeText built from the text
 * the value already held.
 */
#include "console/safe_text.h"

#include <cctype>

#include "core/text.h"

namespace console {

SafeText SafeText::Trimmed() const { return SafeText(std::string(core::TrimSpace(text_))); }

SafeText SafeText::Prefix(std::size_t max_bytes) const {
  std::string_view cut = core::Utf8Prefix(text_, max_bytes);
  // A styling sequence (ESC "[" digits and ";" up to "m") cut short is left
  // out whole.
  const std::size_t esc = cut.rfind('\x1b');
  // For example, "ab\x1b[31;1mcd" cut at 5 gives "ab\x1b[3"; the scan from the last ESC reaches
  // the end, so the partial sequence is dropped and "ab" remains. At 9 the scan stops at "m", and
  // the prefix is kept.
  if (esc != std::string_view::npos) {
    std::size_t j = esc + 1;
    if (j < cut.size() && cut[j] == '[') ++j;
    while (j < cut.size() && ((cut[j] >= '0' && cut[j] <= '9') || cut[j] == ';')) ++j;
    if (j >= cut.size()) cut = cut.substr(0, esc);
  }
  return SafeText(std::string(cut));
}

SafeText SafeText::Suffix(std::size_t max_bytes) const {
  return SafeText(std::string(core::Utf8Suffix(text_, max_bytes)));
}

SafeText SafeText::FirstUpper() const {
  std::string out = text_;
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return SafeText(std::move(out));
}

}  // namespace console
