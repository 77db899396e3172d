#pragma once
// Text between the tool's UTF-8 and Windows' UTF-16: every wide ("W") call
// of the Windows seams takes its strings through these two. Windows only
// (wide_windows.cpp); nothing on POSIX needs them.

#include <string>
#include <string_view>

namespace core {

/// `text` (UTF-8) as UTF-16; bytes that are not UTF-8 become U+FFFD. Any
/// thread.
[[nodiscard]] std::wstring Widen(std::string_view text);

/// `text` (UTF-16) as UTF-8; a lone surrogate becomes U+FFFD. Any thread.
[[nodiscard]] std::string Narrow(std::wstring_view text);

}  // namespace core
