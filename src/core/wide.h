#pragma once
// UTF-8, the tool's encoding of text everywhere, and UTF-16, what Windows'
// wide (W) functions take and give: converted at the seams that call them.
// Implemented for Windows only (wide_windows.cpp).

#include <string>
#include <string_view>

namespace core {

/// `text` (UTF-8) in UTF-16; a byte that is not valid UTF-8 becomes U+FFFD.
/// Any thread.
[[nodiscard]] std::wstring Widen(std::string_view text);

/// `text` (UTF-16) in UTF-8; a lone surrogate becomes U+FFFD. Any thread.
[[nodiscard]] std::string Narrow(std::wstring_view text);

}  // namespace core
