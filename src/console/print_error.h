#pragma once
// The one way a failure reaches the user.

#include <ostream>
#include <string_view>

#include "core/status.h"

namespace console {

/// Writes "Error" (red bold), "- " and the capitalised error text (line feeds
/// turned into spaces, trimmed, cut to 128 bytes plus " ..."), then "- hint"
/// for every hint, each line in red, to `err`. Ends nothing.
void PrintError(std::ostream& err, std::string_view error, const core::Hints& hints);
inline void PrintError(std::ostream& err, const core::Status& status) {
  PrintError(err, status.error(), status.hints());
}

}  // namespace console
