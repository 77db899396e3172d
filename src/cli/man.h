#pragma once
// Manual pages of commands, made from the command tree: the same use lines,
// help texts and flags that help pages show, written as roff with the man
// macros (section 1).

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

/// What the header and footer of every page show.
struct ManPageOptions {
  /// The date of the pages, such as "2026-12-17".
  std::string date{};
  /// The program and its version, such as "tembra 1.0.0".
  std::string source{};
  /// The title of the manual.
  std::string manual = "User Commands";
};

/// The name of the page of `command`: its command path with "-" between
/// the words ("tembra-projects-start").
[[nodiscard]] std::string ManPageName(const Command& command);

/// The commands under `root` that get a page: `root` and every command that
/// is not hidden, depth first in registration order.
[[nodiscard]] std::vector<const Command*> ManPageCommands(const Command& root);

/// The page of `command`: NAME, SYNOPSIS, DESCRIPTION, ALIASES, COMMANDS,
/// OPTIONS, OPTIONS INHERITED FROM PARENT COMMANDS and SEE ALSO (those that
/// have something to show). Single thread, like the tree.
[[nodiscard]] std::string ManPage(const Command& command, const ManPageOptions& options);

}  // namespace cli
