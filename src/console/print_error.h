#pragma once
// The one way a failure reaches the user.

#include <string_view>

#include "console/terminal.h"
#include "core/status.h"

namespace console {

/// Writes "Error" (red bold), "- " and the capitalised error text (passed
/// through Sanitize, so line breaks become spaces; trimmed, cut to 128 bytes
/// plus " ..."), then "- hint" for every hint (sanitized too), each line in
/// red, on the terminal's standard error. Ends nothing.
void PrintError(Terminal& terminal, std::string_view error, const core::Hints& hints);
inline void PrintError(Terminal& terminal, const core::Status& status) {
  PrintError(terminal, status.error(), status.hints());
}

}  // namespace console
