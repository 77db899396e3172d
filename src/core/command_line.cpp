#include "core/command_line.h"

namespace core {

std::string QuoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is
    // doubled, and the quote itself escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, backslashes are doubled so that it stays one.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::optional<std::string> CommandLine(std::string_view program, const std::vector<std::string>& args) {
  constexpr std::string_view kNul("\0", 1);
  if (program.find('"') != std::string_view::npos || program.find(kNul) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : args) {
    if (argument.find(kNul) != std::string::npos) return std::nullopt;
    line += ' ';
    line += QuoteArgument(argument);
  }
  return line;
}

}  // namespace core
