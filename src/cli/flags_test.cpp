/*
 * Tests flag parsing through the command tree, plus the flags' parsing helpers on their own. Each
 * test builds a fresh Tree, a root with a persistent no-color flag and a run child with one flag
 * of every kind, or a Command of its own; it then calls ParseFlags and reads the results back
 * through the command's getters or a bound options record. Table-driven suites cover accepted GNU
 * forms, exact error texts, SplitCsv records and ParseBool spellings, and a separate test checks
 * that bound fields hold both the default and the parsed value.
 */
#include "cli/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.h"

namespace cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A command with one flag of every kind, under a root with a persistent flag.
struct Tree {
  // Values and changed() stay on the flags between ParseFlags calls on the same command, which is
  // why each test builds its own tree and why some tests parse twice on purpose.
  Tree() {
    // Defined on the root as persistent, so run sees it as an inherited flag.
    root.PersistentFlags().AddBool("no-color", 0, false, "disable color output");
    auto child = std::make_unique<Command>(CommandSpec{.use = "run [path]"});
    child->Flags().AddText("profile", 'p', "", "profile to use");
    child->Flags().AddBool("no-start", 'N', false, "skip starting the flow");
    child->Flags().AddBool("toolbar", 't', false, "toolbar");
    child->Flags().AddTextList("variable", 'v', {}, "flow variables");
    // No shorthand and a non-empty default, so a later test can show that an empty given value
    // still replaces the default.
    child->Flags().AddText("volume", 0, "AUTO", "volume");
    // AddCommand returns the added child, which the tests parse against.
    run = &root.AddCommand(std::move(child));
  }
  Command root{CommandSpec{.use = "prog"}};
  Command* run = nullptr;
};

// The expected outcome of one parse; fields a case leaves out expect the zero value, so each case
// lists only what it sets.
struct ParseCase {
  std::vector<std::string> args;
  std::vector<std::string> positionals{};
  std::string profile{};
  bool no_start = false;
  bool toolbar = false;
  std::vector<std::string> variables{};
};

// Names a case by its arguments in gtest output.
void PrintTo(const ParseCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << " " << arg;
}

class ParseFlagsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFlagsTest, AcceptsGnuForms) {
  const ParseCase& c = GetParam();
  Tree tree;
  // ParseFlags returns the words that are neither flags nor flag values.
  auto positionals = ParseFlags(*tree.run, c.args);
  ASSERT_TRUE(positionals.ok()) << positionals.error();
  EXPECT_EQ(*positionals, c.positionals);
  EXPECT_EQ(tree.run->GetText("profile"), c.profile);
  EXPECT_EQ(tree.run->GetBool("no-start"), c.no_start);
  EXPECT_EQ(tree.run->GetBool("toolbar"), c.toolbar);
  EXPECT_EQ(tree.run->GetTextList("variable"), c.variables);
}

// Fields run args, positionals, profile, no_start, toolbar, variables. The cases show joined
// shorthands (in -tNpdev, t and N are set and the rest is p's value), that a boolean never takes
// the next word, that words after -- and a lone - are positionals, and that list values split on
// commas and add up across occurrences.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseFlagsTest,
    ::testing::Values(
        ParseCase{{"--profile", "dev", "x"}, {"x"}, "dev"}, ParseCase{{"--profile=dev"}, {}, "dev"},
        ParseCase{{"--profile="}, {}, ""}, ParseCase{{"-p", "dev"}, {}, "dev"}, ParseCase{{"-pdev"}, {}, "dev"},
        ParseCase{{"-p=dev"}, {}, "dev"}, ParseCase{{"--profile", "-N"}, {}, "-N"},  // a value may look like a flag
        ParseCase{{"--profile", "a", "--profile", "b"}, {}, "b"}, ParseCase{{"-Nt"}, {}, "", true, true},
        ParseCase{{"-tNpdev", "x"}, {"x"}, "dev", true, true}, ParseCase{{"-Np", "dev"}, {}, "dev", true},
        ParseCase{{"x", "--no-start", "y", "-t"}, {"x", "y"}, "", true, true},
        ParseCase{{"--no-start", "false"}, {"false"}, "", true},  // booleans take no next word
        ParseCase{{"--no-start=false"}, {}, ""}, ParseCase{{"-N=false", "--toolbar=T"}, {}, "", false, true},
        ParseCase{{"--no-start=1", "--toolbar=0"}, {}, "", true, false},
        ParseCase{{"--no-start=TRUE", "--no-start=False"}, {}, ""},
        ParseCase{{"--", "-N", "--profile"}, {"-N", "--profile"}, ""}, ParseCase{{"-", "x"}, {"-", "x"}, ""},
        ParseCase{{"-v", "A=1,B=2", "--variable", "C=3", "--variable=D=4"},
                  {},
                  "",
                  false,
                  false,
                  {"A=1", "B=2", "C=3", "D=4"}},
        ParseCase{{"-v", R"("URL=a,b",B=2)"}, {}, "", false, false, {"URL=a,b", "B=2"}},
        ParseCase{{"--no-color", "x"}, {"x"}, ""}));

TEST(ParseFlagsTest, ReachesInheritedFlags) {
  Tree tree;
  ASSERT_TRUE(ParseFlags(*tree.run, {"x", "--no-color"}).ok());
  EXPECT_TRUE(tree.run->GetBool("no-color"));
  EXPECT_TRUE(tree.root.GetBool("no-color"));
}

TEST(ParseFlagsTest, TextFlagKeepsDefaultUntilGiven) {
  Tree tree;
  ASSERT_TRUE(ParseFlags(*tree.run, {}).ok());
  EXPECT_EQ(tree.run->GetText("volume"), "AUTO");
  EXPECT_FALSE(tree.run->FindFlag("volume")->changed());
  // Same tree again: --volume= gives an empty value, which still counts as changed.
  ASSERT_TRUE(ParseFlags(*tree.run, {"--volume="}).ok());
  EXPECT_EQ(tree.run->GetText("volume"), "");
  EXPECT_TRUE(tree.run->FindFlag("volume")->changed());
}

TEST(ParseFlagsTest, ListFlagReplacesItsDefaultThenAppends) {
  Command command(CommandSpec{.use = "x"});
  command.Flags().AddTextList("tag", 0, {"a", "b"}, "tags");
  // With no occurrence the default list stays in place.
  ASSERT_TRUE(ParseFlags(command, {}).ok());
  EXPECT_THAT(command.GetTextList("tag"), ElementsAre("a", "b"));
  ASSERT_TRUE(ParseFlags(command, {"--tag", "c", "--tag", "d,e"}).ok());
  EXPECT_THAT(command.GetTextList("tag"), ElementsAre("c", "d", "e"));
}

TEST(ParseFlagsTest, DisabledParsingKeepsEveryWord) {
  // With parsing disabled, even --help and -- reach the command as positionals.
  Command command(CommandSpec{.use = "raw", .flag_parsing = FlagParsing::kDisabled});
  auto positionals = ParseFlags(command, {"--help", "-x", "--", "y"});
  ASSERT_TRUE(positionals.ok());
  EXPECT_THAT(*positionals, ElementsAre("--help", "-x", "--", "y"));
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << " " << arg;
}

class ParseFlagsErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Parse errors carry the message only, never hints.
TEST_P(ParseFlagsErrorTest, FailsWithConventionalText) {
  Tree tree;
  auto result = ParseFlags(*tree.run, GetParam().args);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().error);
  EXPECT_THAT(result.hints(), IsEmpty());
}

// Shorthand errors quote the rest of the group from the failing letter on: in -Nxt, N is taken
// first, so the message shows -xt. A boolean given "=" with nothing after it fails ParseBool on
// the empty text.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseFlagsErrorTest,
    ::testing::Values(
        ErrorCase{{"--foo"}, "unknown flag: --foo"}, ErrorCase{{"x", "--foo=bar"}, "unknown flag: --foo"},
        ErrorCase{{"-x"}, "unknown shorthand flag: 'x' in -x"},
        ErrorCase{{"-Nxt"}, "unknown shorthand flag: 'x' in -xt"},
        ErrorCase{{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
        ErrorCase{{"--profile"}, "flag needs an argument: --profile"},
        ErrorCase{{"-p"}, "flag needs an argument: 'p' in -p"}, ErrorCase{{"-Np"}, "flag needs an argument: 'p' in -p"},
        ErrorCase{{"--no-start=maybe"},
                  R"(invalid argument "maybe" for "-N, --no-start" flag: parsing "maybe": invalid syntax)"},
        ErrorCase{{"--no-color="}, R"(invalid argument "" for "--no-color" flag: parsing "": invalid syntax)"},
        ErrorCase{
            {"-v", R"(a"b)"},
            R"(invalid argument "a\"b" for "-v, --variable" flag: parse error at column 2: bare " in non-quoted field)"},
        ErrorCase{{"---x"}, "bad flag syntax: ---x"}, ErrorCase{{"--=x"}, "bad flag syntax: --=x"},
        // The first error wins; later words are not looked at.
        ErrorCase{{"--foo", "--bar"}, "unknown flag: --foo"}));

struct CsvCase {
  std::string text;
  std::vector<std::string> fields;
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.text; }

class SplitCsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(SplitCsvTest, Splits) {
  auto fields = SplitCsv(GetParam().text);
  ASSERT_TRUE(fields.ok()) << fields.error();
  EXPECT_THAT(*fields, ElementsAreArray(GetParam().fields));
}

// Spaces are kept, a trailing comma adds an empty field, and quoted fields may hold commas,
// doubled quotes and newlines.
INSTANTIATE_TEST_SUITE_P(
    Records, SplitCsvTest,
    ::testing::Values(CsvCase{"", {}}, CsvCase{"a", {"a"}}, CsvCase{"a,b", {"a", "b"}}, CsvCase{"a,", {"a", ""}},
                      CsvCase{",", {"", ""}}, CsvCase{" a , b", {" a ", " b"}}, CsvCase{R"("a,b",c)", {"a,b", "c"}},
                      CsvCase{R"("say ""hi""")", {R"(say "hi")"}}, CsvCase{R"("")", {""}},
                      CsvCase{"\"a\nb\",c", {"a\nb", "c"}},
                      CsvCase{R"(PORT=8080,"URL=http://x/?a=1,b=2")", {"PORT=8080", "URL=http://x/?a=1,b=2"}}));

TEST(SplitCsvTest, RejectsMisplacedQuotes) {
  // Each text breaks a different rule: a bare quote, an unclosed quote, text after a closing
  // quote, and an unclosed quote in a later field.
  for (const char* text : {R"(a"b)", R"("ab)", R"("a"b)", R"(x,"y)"}) {
    EXPECT_FALSE(SplitCsv(text).ok()) << text;
  }
}

TEST(ParseBoolTest, AcceptsTheUsualForms) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(yes)) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(no)) << no;
  // Leading spaces, mixed case and other words are all rejected.
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_FALSE(ParseBool(bad).ok()) << bad;
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

// Bound flags write straight into the record: its starting values are the defaults help shows, and
// the first --variable replaces {"A=1"} instead of adding to it.
TEST(BoundFlagTest, TheOptionsRecordHoldsTheDefaultAndTheParsedValue) {
  struct Options {
    bool NoStart = false;
    std::string Volume = "AUTO";
    std::vector<std::string> Variables{"A=1"};
  } options;
  Command command(CommandSpec{.use = "run"});
  command.Flags().BindBool("no-start", 'N', &options.NoStart, "skip starting the flow");
  command.Flags().BindText("volume", 'v', &options.Volume, "volume");
  command.Flags().BindTextList("variable", 0, &options.Variables, "flow variables");
  EXPECT_EQ(command.Flags().Find("volume")->DefaultForHelp(), "\"AUTO\"");
  EXPECT_EQ(command.Flags().Find("variable")->DefaultForHelp(), "[A=1]");

  // Parsing no words leaves the record at its defaults.
  auto untouched = ParseFlags(command, {});
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(options.Volume, "AUTO");

  auto parsed = ParseFlags(command, {"-N", "--volume=/data", "--variable", "B=2,C=3", "--variable=D=4"});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_TRUE(options.NoStart);
  EXPECT_EQ(options.Volume, "/data");
  EXPECT_THAT(options.Variables, ElementsAre("B=2", "C=3", "D=4")) << "the first occurrence replaces the default";
  // The getter reads through the same pointer, so it agrees with the record.
  EXPECT_EQ(command.GetText("volume"), "/data");
}

}  // namespace
}  // namespace cli
