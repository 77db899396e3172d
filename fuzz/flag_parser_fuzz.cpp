// libFuzzer target for the command line: any argument list goes through
// finding the command, flag parsing, help, argument rules and completion of
// a command tree shaped like the tool's. Checks, beyond memory safety, that
// the comma-separated lists of list flags read back what they were written
// from.
//
// Input: the arguments, separated by NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/flags.h"
#include "csv_writer.h"

namespace {

cli::RunHandler Succeed() {
  return [](const cli::Invocation&) { return core::Status(); };
}

// Each call builds a fresh tree shaped like the tool's: a root with a persistent bool flag and a
// no-op pre-run hook, and under it up, login, compose (alias c) and projects (alias p) with its
// terminate subcommand (alias rm). Each input gets one tree for dispatch and another for
// completion.
std::unique_ptr<cli::Command> MakeTree() {
  auto root = std::make_unique<cli::Command>(cli::CommandSpec{.use = "tembra"});
  root->PersistentFlags().AddBool("no-color", 0, false, "disable color output");
  root->SetPersistentPreRun([](const cli::Command&, console::Terminal&) {});
  auto& up = root->AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "up", .args = cli::NoArgs(), .run = Succeed()}));
  // The short letter 'v' is used again by compose's variable flag. Flags are added per command, so
  // the two don't meet on one flag set.
  up.Flags().AddText("volume", 'v', "AUTO", "volume").MarkDirectoryName();
  up.Flags().AddBool("no-download", 'N', false, "skip downloading");
  up.Flags().AddText("compute-unit", 0, "", "compute unit");
  auto& login = root->AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "login", .args = cli::NoArgs(), .run = Succeed()}));
  // Both login flags are required, so dispatching login without them goes through the
  // required-flag rule.
  login.Flags().AddText("email", 'e', "", "email").MarkRequired();
  login.Flags().AddText("password", 'p', "", "password").MarkRequired();
  auto& compose = root->AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "compose [id] [flags] [path]",
                                                      .aliases = {"c"},
                                                      .args = cli::MinimumOneArg("Requires an id"),
                                                      .run = Succeed(),
                                                      .arg_completion = cli::ArgCompletion::kFilesAfterFirst}));
  // A text list flag, whose value is a comma-separated list, so arguments reach the same CSV
  // splitting that the round trip at the end checks.
  compose.Flags().AddTextList("variable", 'v', {}, "flow variables");
  auto& projects = root->AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "projects", .aliases = {"p"}, .args = cli::NoArgs(), .run = Succeed()}));
  projects.Flags().AddBool("all", 'a', false, "list all projects");
  projects.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "terminate [...project]",
                                                      .aliases = {"rm"},
                                                      .args = cli::MinimumOneArg("Requires the project names"),
                                                      .run = Succeed()}));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  // The `<=` makes a trailing NUL give a final empty argument. For example "a\0" gives {"a", ""},
  // and an empty input gives {""}. So every input, including an empty one, yields at least one
  // argument.
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  {
    auto root = MakeTree();
    std::ostringstream out, err;
    console::Terminal terminal(out, err, {});
    (void)cli::Dispatch(*root, args, core::Context::Background(), terminal);
    if (!err.str().empty()) std::abort();  // the framework prints no errors itself
  }
  {
    auto root = MakeTree();
    // Only this tree gets the default commands, so completion walks them while dispatch does not.
    cli::AddDefaultCommands(*root);
    (void)cli::FormatCompletions(cli::Complete(*root, args));
  }

  // The whole input, NUL bytes included, is split as one comma-separated record. The fields it
  // gives are written back with fuzz::CsvRecord, which quotes any field holding a comma or quote
  // (`a,b` becomes `"a,b"`), and must split into the same fields again.
  auto fields = cli::SplitCsv(input);
  // An empty field list is skipped, because CsvRecord of no fields is the empty string.
  if (fields.ok() && !fields->empty()) {
    auto again = cli::SplitCsv(fuzz::CsvRecord(*fields));
    if (!again.ok() || *again != *fields) std::abort();
  }
  return 0;
}
