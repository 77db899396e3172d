#pragma once
// The command line of a Windows program. Windows hands a program one text,
// which its C runtime (or CommandLineToArgvW) splits into arguments; the
// text is built here so that each argument arrives as exactly that one
// argument, whatever it holds: spaces, quotes and backslashes in peer text
// can neither split it nor add another. Pure text, so that its rules are
// tested on every system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// `argument` as one argument of a command line: unchanged when it is not
/// empty and holds no space, tab, line feed, vertical tab or double quote;
/// otherwise in double quotes, each quote inside escaped with a backslash
/// and the backslashes before a quote or before the closing quote doubled.
[[nodiscard]] std::string QuoteArgument(std::string_view argument);

/// The command line that starts `program` (a path) with `args`: the program
/// in double quotes (the first word of a command line is read up to the next
/// quote, without escapes), then each argument quoted by QuoteArgument,
/// separated by single spaces. nullopt when the program holds a double quote
/// or any of them holds a NUL, which no command line can carry.
[[nodiscard]] std::optional<std::string> CommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace core
