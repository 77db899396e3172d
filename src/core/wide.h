#pragma once
// Text at the Windows side of a seam: Windows' wide (UTF-16) functions take
// and give text converted here from and to the tool's UTF-8, and a Windows
// error code becomes the same kind of text as a failed POSIX call. Only the
// "_windows.cpp" files use this; it is built for Windows alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"

namespace core {

/// `text` (UTF-8) as UTF-16; a byte sequence that is not UTF-8 becomes
/// U+FFFD. Any thread.
[[nodiscard]] std::wstring Widen(std::string_view text);

/// `text` (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD. Any
/// thread.
[[nodiscard]] std::string Narrow(std::wstring_view text);

/// How Windows words the error `code` (a GetLastError value): FormatMessage's
/// text without its trailing line break and with a lower-case first letter,
/// as the reasons of core::SystemError are worded ("the system cannot find
/// the file specified."); "error <code>" when Windows has no text for it.
/// Any thread.
[[nodiscard]] std::string WindowsErrorReason(std::uint32_t code);

/// The text of a failed Windows call: "<verb> <object>: <reason>", as
/// core::SystemError words a failed POSIX call.
[[nodiscard]] Failure WindowsFailure(std::string_view verb, std::string_view object, std::uint32_t code);

}  // namespace core
