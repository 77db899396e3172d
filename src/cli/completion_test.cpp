/*
 * Exercises completion end to end against a small command tree. MakeTree builds the tree, the
 * parameterized cases pass word lists to Complete and compare the candidate names and the
 * directive, and separate tests check the formatted answer, the hidden request command reached
 * through Dispatch, and the four shell scripts. Every test builds a fresh tree, so no state passes
 * between cases.
 */
#include "cli/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/screen.h"

namespace cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The tree covers the cases the completer tells apart: up takes no positional arguments and has a
// directory-valued flag, run completes files, compose completes files only after its first
// argument, and projects has an alias, a tab in its description and two subcommands. N names
// different flags in up and run, which shows that letters are looked up in the command reached.
std::unique_ptr<Command> MakeTree() {
  auto root = std::make_unique<Command>(CommandSpec{.use = "tembra"});
  // No letter is given (0), so the "-" cases offer only the long form of this flag.
  root->PersistentFlags().AddBool("no-color", 0, false, "disable color output");
  auto& up = root->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = "up", .short_help = "Start", .args = NoArgs(), .run = [](const Invocation&) { return core::Status(); }}));
  up.Flags().AddText("volume", 'v', "AUTO", "volume").MarkDirectoryName();
  up.Flags().AddText("secret", 's', "AUTO", "secret");
  up.Flags().AddBool("no-download", 'N', false, "skip downloading");
  auto& run = root->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = "run [path]",
      .short_help = "Run a flow",
      .run = [](const Invocation&) { return core::Status(); },
      .arg_completion = ArgCompletion::kFiles,
  }));
  run.Flags().AddText("profile", 'p', "", "profile to use");
  run.Flags().AddBool("no-start", 'N', false, "skip starting the flow");
  auto& compose = root->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = "compose [id] [flags] [path]",
      .short_help = "Compose",
      .run = [](const Invocation&) { return core::Status(); },
      .arg_completion = ArgCompletion::kFilesAfterFirst,
  }));
  compose.Flags().AddTextList("variable", 'v', {}, "flow variables");
  auto& projects = root->AddCommand(std::make_unique<Command>(CommandSpec{
      .use = "projects",
      .aliases = {"p"},
      .short_help = "List\tof projects",
      .run = [](const Invocation&) { return core::Status(); },
  }));
  projects.AddCommand(std::make_unique<Command>(CommandSpec{.use = "start [project]", .short_help = "Start"}));
  projects.AddCommand(std::make_unique<Command>(CommandSpec{.use = "stop [project]", .short_help = "Stop"}));
  // Added last, so help and completion come after the program's own commands in the expected
  // lists, and the hidden request command exists but must never be offered.
  AddDefaultCommands(*root);
  return root;
}

std::vector<std::string> Names(const Completions& completions) {
  std::vector<std::string> names;
  for (const auto& [name, description] : completions.candidates) names.push_back(name);
  return names;
}

struct CompleteCase {
  std::vector<std::string> words;
  std::vector<std::string> candidates;
  unsigned directive;
};

// Names each parameter by the command line it types, with each word quoted so that an empty last
// word stays visible.
void PrintTo(const CompleteCase& c, std::ostream* os) {
  *os << "tembra";
  for (const auto& word : c.words) *os << " '" << word << "'";
}

class CompleteTest : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteTest, OffersCandidates) {
  auto root = MakeTree();
  const Completions completions = Complete(*root, GetParam().words);
  EXPECT_THAT(Names(completions), ElementsAreArray(GetParam().candidates));
  EXPECT_EQ(completions.directive, GetParam().directive);
}

// Traced cases: in {"up", "-Nv", ""}, -N is the boolean no-download and v takes a value, so the
// empty word is the value of --volume and directories are offered. After {"up", "--volume",
// "/tmp"} the value is complete and up takes no arguments, so nothing is offered. compose offers
// nothing for its first word (the id) but files for the next one. In {"run", "--", "-"} the "-"
// follows "--", so it is a positional word and files are offered.
INSTANTIATE_TEST_SUITE_P(
    Words, CompleteTest,
    ::testing::Values(
        // Command names in registration order; the completion request stays hidden.
        CompleteCase{{""}, {"up", "run", "compose", "projects", "help", "completion"}, kDirectiveNoFileComp},
        CompleteCase{{}, {"up", "run", "compose", "projects", "help", "completion"}, kDirectiveNoFileComp},
        CompleteCase{{"pro"}, {"projects"}, kDirectiveNoFileComp},
        CompleteCase{{"--no-color", "r"}, {"run"}, kDirectiveNoFileComp},
        CompleteCase{{"p", "st"}, {"start", "stop"}, kDirectiveNoFileComp},
        CompleteCase{{"completion", ""}, {"bash", "zsh", "fish", "powershell"}, kDirectiveNoFileComp},
        CompleteCase{{"help", "p", "sto"}, {"stop"}, kDirectiveNoFileComp},
        // Flags: long forms, and short forms unless "--" was typed.
        CompleteCase{{"run", "--"}, {"--profile", "--no-start", "--help", "--no-color"}, kDirectiveNoFileComp},
        CompleteCase{
            {"run", "-"}, {"--profile", "-p", "--no-start", "-N", "--help", "-h", "--no-color"}, kDirectiveNoFileComp},
        CompleteCase{{"up", "--no"}, {"--no-download", "--no-color"}, kDirectiveNoFileComp},
        // Flags already given are not offered again, except lists.
        CompleteCase{{"run", "-N", "--no"}, {"--no-color"}, kDirectiveNoFileComp},
        CompleteCase{{"compose", "x", "-v", "A=1", "--v"}, {"--variable"}, kDirectiveNoFileComp},
        // Flag values: directories for --volume in every spelling, nothing for others.
        CompleteCase{{"up", "--volume", ""}, {}, kDirectiveFilterDirs},
        CompleteCase{{"up", "-v", "/t"}, {}, kDirectiveFilterDirs},
        CompleteCase{{"up", "-Nv", ""}, {}, kDirectiveFilterDirs},
        CompleteCase{{"up", "--volume=/t"}, {}, kDirectiveFilterDirs},
        CompleteCase{{"up", "--secret", ""}, {}, kDirectiveNoFileComp},
        CompleteCase{{"up", "--volume", "/tmp", ""}, {}, kDirectiveNoFileComp},
        // Positional arguments: files where the command takes paths.
        CompleteCase{{"up", ""}, {}, kDirectiveNoFileComp}, CompleteCase{{"run", ""}, {}, kDirectiveDefault},
        CompleteCase{{"run", "-p", "dev", ""}, {}, kDirectiveDefault},
        CompleteCase{{"compose", ""}, {}, kDirectiveNoFileComp},
        CompleteCase{{"compose", "demo", ""}, {}, kDirectiveDefault},
        CompleteCase{{"run", "--", "-"}, {}, kDirectiveDefault},
        // Words that lead nowhere give nothing rather than failing.
        CompleteCase{{"nope", ""}, {}, kDirectiveNoFileComp},
        CompleteCase{{"__complete", "run", ""}, {}, kDirectiveNoFileComp}));

// The tab inside the short help of projects comes out as a space, so the single tab on the line
// still separates the candidate from its description; the last line, ":4", is
// kDirectiveNoFileComp.
TEST(CompleteTest, DescribesCandidatesOnOneLine) {
  auto root = MakeTree();
  const Completions completions = Complete(*root, {"proj"});
  ASSERT_EQ(completions.candidates.size(), 1u);
  EXPECT_EQ(FormatCompletions(completions), "projects\tList of projects\n:4\n");
}

// The request command turns flag parsing off, so "--pro" reaches Complete as a word instead of
// failing as an unknown flag of __complete.
TEST(CompleteTest, RequestCommandAnswersThroughDispatch) {
  auto root = MakeTree();
  test::Screen screen;
  ASSERT_TRUE(Dispatch(*root, {"__complete", "run", "--pro"}, core::Context::Background(), screen.terminal).ok());
  EXPECT_EQ(screen.out.str(), "--profile\tprofile to use\n:4\n");
}

// Each script must call the request command and keep no @PROGRAM@ or @ID@ text; the later checks
// fix how each shell registers completion for the program name.
TEST(CompletionScriptTest, ScriptsAskTheProgram) {
  for (const std::string& script : {BashCompletionScript("tembra"), ZshCompletionScript("tembra"),
                                    FishCompletionScript("tembra"), PowershellCompletionScript("tembra")}) {
    EXPECT_THAT(script, HasSubstr("__complete"));
    EXPECT_THAT(script, Not(HasSubstr("@PROGRAM@")));
    EXPECT_THAT(script, Not(HasSubstr("@ID@")));
  }
  EXPECT_THAT(BashCompletionScript("tembra"), HasSubstr("complete -o default -F __tembra_complete tembra"));
  EXPECT_THAT(ZshCompletionScript("tembra"), ::testing::StartsWith("#compdef tembra\n"));
  EXPECT_THAT(FishCompletionScript("tembra"), HasSubstr("complete -c tembra -f -a '(__tembra_complete)'"));
  EXPECT_THAT(PowershellCompletionScript("tembra"),
              HasSubstr("Register-ArgumentCompleter -CommandName 'tembra' -Native"));
}

}  // namespace
}  // namespace cli
