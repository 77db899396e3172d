/*
 * Checks the tokenizer against the grammar. Each case runs a fresh Tree's run command over an
 * argument list and compares one Describe line per token, so a single string fixes the kind, the
 * flag found, the value with its exact bytes, and the error. The last test switches the command
 * between calls, as callers that descend into subcommands do.
 */
#include "cli/flag_tokens.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.h"

namespace cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A root with one persistent switch and a command with text, boolean and
// list flags.
struct Tree {
  // Through run, the tokenizer also finds no-color, inherited from the root, and -h/--help, though
  // only the four flags below are declared on run.
  Tree() {
    root.PersistentFlags().AddBool("no-color", 0, false, "disable color output");
    run = &root.AddCommand(std::make_unique<Command>(CommandSpec{.use = "run [path]"}));
    run->Flags().AddText("profile", 'p', "", "profile to use");
    run->Flags().AddBool("no-start", 'N', false, "skip starting the flow");
    run->Flags().AddBool("toolbar", 't', false, "show the toolbar");
    run->Flags().AddTextList("variable", 'v', {}, "flow variables");
  }
  // Members are initialized before the constructor body runs, so root exists when the constructor
  // adds run to it; run points at the child that AddCommand returns.
  Command root{CommandSpec{.use = "tembra"}};
  Command* run = nullptr;
};

// One token on one line: "x@0" for an argument, "(end)@1" for the end of the
// flags, and for a flag its form ("--name" or "-letter:name"), then
// "=value@index:offset+length" when it has a value, then "!error" (with the
// rest of a group of letters).
std::string Describe(const FlagToken& token) {
  switch (token.kind) {
    case TokenKind::kArgument:
      return fmt::format("{}@{}", token.text, token.index);
    case TokenKind::kEndOfFlags:
      return fmt::format("(end)@{}", token.index);
    case TokenKind::kFlag:
      break;
  }
  // A letter prints only itself, since text holds the rest of its group; the flag's name is
  // appended only when the letter was found, so an unknown letter shows no name.
  std::string text = token.shorthand ? fmt::format("-{}", token.letter()) : fmt::format("--{}", token.text);
  if (token.shorthand && token.flag != nullptr) text += ":" + token.flag->name();
  if (token.value) {
    const ArgSpan& span = token.value_span;
    // For "--profile=dev" as argument 1 this gives "--profile=dev@1:10+3": value, argument, byte
    // offset, length.
    text += fmt::format("={}@{}:{}+{}", *token.value, span.index, span.offset, span.length);
  }
  switch (token.error) {
    case TokenError::kNone:
      break;
    case TokenError::kBadSyntax:
      text += "!syntax";
      break;
    case TokenError::kUnknownFlag:
      // For letters the rest of the group is shown, so "-Nxtp" reports "!unknown in xtp", which
      // makes the skipped t and p visible.
      text += token.shorthand ? fmt::format("!unknown in {}", token.text) : "!unknown";
      break;
    case TokenError::kMissingValue:
      text += token.shorthand ? fmt::format("!missing in {}", token.text) : "!missing";
      break;
  }
  return text;
}

std::vector<std::string> Tokens(const Command& command, const std::vector<std::string>& args) {
  std::vector<std::string> tokens;
  FlagTokenizer tokenizer(args);
  while (const auto token = tokenizer.Next(command)) tokens.push_back(Describe(*token));
  return tokens;
}

struct TokenCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> tokens;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class FlagTokenizerTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(FlagTokenizerTest, ReadsTheGrammar) {
  const Tree tree;
  EXPECT_THAT(Tokens(*tree.run, GetParam().args), ElementsAreArray(GetParam().tokens));
}

// Offsets count from the start of the argument: "-pdev" puts dev at byte 2, "-p=dev" at byte 3,
// and a value in its own argument at 0. After "--", each word, even "--profile" and a second "--",
// is an argument, yet "--" taken as the value of -p does not end the flags. An unknown long flag
// written with "=" still reports its value.
INSTANTIATE_TEST_SUITE_P(
    Forms, FlagTokenizerTest,
    ::testing::Values(
        TokenCase{"arguments", {"x", "y"}, {"x@0", "y@1"}},
        TokenCase{"long, next word", {"--profile", "dev", "x"}, {"--profile=dev@1:0+3", "x@2"}},
        TokenCase{"long with =", {"x", "--profile=dev"}, {"x@0", "--profile=dev@1:10+3"}},
        TokenCase{"long with = and nothing", {"--profile="}, {"--profile=@0:10+0"}},
        TokenCase{"long, value after the first =", {"--profile=a=b"}, {"--profile=a=b@0:10+3"}},
        TokenCase{"a value may look like a flag", {"--profile", "-N"}, {"--profile=-N@1:0+2"}},
        TokenCase{"a value may be --", {"-p", "--", "-N"}, {"-p:profile=--@1:0+2", "-N:no-start"}},
        TokenCase{"short, next word", {"-p", "dev"}, {"-p:profile=dev@1:0+3"}},
        TokenCase{"short, attached", {"-pdev"}, {"-p:profile=dev@0:2+3"}},
        TokenCase{"short with =", {"-p=dev"}, {"-p:profile=dev@0:3+3"}},
        TokenCase{"short with = and nothing: = is the value", {"-p="}, {"-p:profile==@0:2+1"}},
        TokenCase{"booleans alone", {"--no-start", "-t"}, {"--no-start", "-t:toolbar"}},
        TokenCase{"a boolean takes no next word", {"--no-start", "false"}, {"--no-start", "false@1"}},
        TokenCase{"boolean with =", {"--no-start=false", "-N=0"}, {"--no-start=false@0:11+5", "-N:no-start=0@1:3+1"}},
        TokenCase{"grouped booleans", {"-Nt"}, {"-N:no-start", "-t:toolbar"}},
        TokenCase{"group ending in a value, attached",
                  {"-tNpdev", "x"},
                  {"-t:toolbar", "-N:no-start", "-p:profile=dev@0:4+3", "x@1"}},
        TokenCase{"group ending in a value, next word", {"-Np", "dev"}, {"-N:no-start", "-p:profile=dev@1:0+3"}},
        TokenCase{"a valued letter ends the group", {"-pN"}, {"-p:profile=N@0:2+1"}},
        TokenCase{"inherited and help flags", {"--no-color", "-h"}, {"--no-color", "-h:help"}},
        TokenCase{"lists", {"-v", "A=1", "--variable=B=2"}, {"-v:variable=A=1@1:0+3", "--variable=B=2@2:11+3"}},
        TokenCase{"given twice", {"-p", "a", "--profile", "b"}, {"-p:profile=a@1:0+1", "--profile=b@3:0+1"}},
        TokenCase{"-- ends the flags",
                  {"-N", "--", "-t", "--profile", "--"},
                  {"-N:no-start", "(end)@1", "-t@2", "--profile@3", "--@4"}},
        TokenCase{"lone -", {"-", "x"}, {"-@0", "x@1"}},
        TokenCase{"unknown long flag takes no next word", {"--foo", "x"}, {"--foo!unknown", "x@1"}},
        TokenCase{"unknown long flag with =", {"--foo=bar"}, {"--foo=bar@0:6+3!unknown"}},
        TokenCase{
            "unknown letter skips the rest of its group", {"-Nxtp", "y"}, {"-N:no-start", "-x!unknown in xtp", "y@1"}},
        TokenCase{"unknown odd byte", {"-\x01"}, {"-\x01!unknown in \x01"}},
        TokenCase{"bad syntax", {"---x", "--=x", "y"}, {"---x!syntax", "--=x!syntax", "y@2"}},
        TokenCase{"missing long value", {"x", "--profile"}, {"x@0", "--profile!missing"}},
        TokenCase{"missing short value", {"-Np"}, {"-N:no-start", "-p:profile!missing in p"}},
        TokenCase{"nothing", {}, {}}));

// Reads "-p x run -p x" from the root and switches to run once the argument "run" is read. The
// first -p is unknown at the root, so the x after it stays an argument; under run, -p takes the
// following x as its value.
TEST(FlagTokenizerTest, LooksFlagsUpInTheCommandNamedForEachToken) {
  const Tree tree;
  const std::vector<std::string> args = {"-p", "x", "run", "-p", "x"};
  FlagTokenizer tokenizer(args);
  std::vector<std::string> tokens;
  const Command* command = &tree.root;
  while (const auto token = tokenizer.Next(*command)) {
    tokens.push_back(Describe(*token));
    if (token->kind == TokenKind::kArgument && token->text == "run") command = tree.run;
  }
  // The root knows no -p, so it takes no value there.
  EXPECT_THAT(tokens, ElementsAre("-p!unknown in p", "x@1", "run@2", "-p:profile=x@4:0+1"));
}

}  // namespace
}  // namespace cli
