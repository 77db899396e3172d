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
  std::string message(core::TrimSpace(Sanitize(error)));
  if (message.size() > kMaxErrorBytes) {
    message = std::string(core::Utf8Prefix(message, kMaxErrorBytes)) + " ...";
  }
  if (!message.empty()) {
    message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  }
  std::string out = terminal.Style(Style::kRedBold, "Error") + "\n";
  out += terminal.Style(Style::kRed, "- " + message) + "\n";
  for (const auto& hint : hints) out += terminal.Style(Style::kRed, "- " + Sanitize(hint)) + "\n";
  terminal.PrintError(out);
}

}  // namespace console
