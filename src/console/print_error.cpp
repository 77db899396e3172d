#include "console/print_error.h"

#include <cctype>
#include <string>

#include "console/terminal.h"
#include "core/text.h"

namespace console {

namespace {
constexpr std::size_t kMaxErrorBytes = 128;
}  // namespace

void PrintError(Terminal& terminal, std::string_view error, const core::Hints& hints) {
  std::string message(core::TrimSpace(core::ReplaceAll(error, "\n", " ")));
  if (message.size() > kMaxErrorBytes) {
    message = std::string(core::Utf8Prefix(message, kMaxErrorBytes)) + " ...";
  }
  if (!message.empty()) {
    message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  }
  std::string out = terminal.Colorize("31;1", "Error") + "\n";
  out += terminal.Colorize("31", "- " + message) + "\n";
  for (const auto& hint : hints) out += terminal.Colorize("31", "- " + hint) + "\n";
  terminal.PrintError(out);
}

}  // namespace console
