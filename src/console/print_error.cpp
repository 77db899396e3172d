/*
 * Builds the whole error report as one SafeText (red bold header, the error sanitized, trimmed,
 * cut and capitalised, then each hint only sanitized) and writes it in a single call.
 */
#include "console/print_error.h"

#include <cctype>
#include <string>

#include "console/sanitize.h"
#include "console/terminal.h"
#include "core/text.h"

namespace console {

namespace {
constexpr std::size_t kMaxErrorBytes = 128;
}  // namespace

void PrintError(Terminal& terminal, std::string_view error, const core::Hints& hints) {
  SafeText message = Sanitized(error).Trimmed();
  // The length is counted after sanitizing; a 300-byte error keeps a 128-byte prefix before "
  // ...".
  if (message.size() > kMaxErrorBytes) message = message.Prefix(kMaxErrorBytes) + " ...";
  message = message.FirstUpper();
  SafeText out = terminal.Style(Style::kRedBold, "Error") + "\n";
  out += terminal.Style(Style::kRed, "- " + message) + "\n";
  for (const auto& hint : hints) out += terminal.Style(Style::kRed, "- " + Sanitized(hint)) + "\n";
  terminal.PrintError(out);
}

}  // namespace console
