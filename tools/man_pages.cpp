// tembra-man: writes the manual pages of the tool, one per command, from its
// command tree (cmd/root.h), the same tree that help and completion answer
// from.
//   tembra-man <out-dir> <date>
// writes <out-dir>/tembra.1, <out-dir>/tembra-up.1, ... and prints their
// names. The date (such as 2026-12-17) is given, so that the same commit
// always gives the same pages.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "cli/man.h"
#include "cmd/root.h"
#include "core/build_config.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tembra-man <out-dir> <date>\n";
    return 2;
  }
  const std::string dir = argv[1];
  // The pages only describe the commands: none of them runs here, so their
  // world stays empty.
  cmd::World world;
  const std::unique_ptr<cli::Command> root = cmd::NewRootCommand(world);
  cli::AddDefaultCommands(*root);
  const cli::ManPageOptions options{.date = argv[2], .source = root->Name() + " " + build::kVersion};
  for (const cli::Command* command : cli::ManPageCommands(*root)) {
    const std::string path = dir + "/" + cli::ManPageName(*command) + ".1";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << cli::ManPage(*command, options);
    file.close();
    if (!file) {
      std::cerr << "tembra-man: cannot write " << path << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    std::cout << path << "\n";
  }
  return 0;
}
