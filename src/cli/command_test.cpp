/*
 * Tests the dispatch order of the command framework against a small command tree built by Program,
 * which records every hook call and handler run in events_ and captures terminal output in a test
 * screen. DispatchTest cases give the arguments, the expected error, the recorded events and
 * whether help was printed. HideSecretsTest cases check how values of the secret password flag end
 * up in the process argument memory held by test::ProcessArgv. The remaining tests cover handler
 * hints, exact name and alias lookup, and the exact layout of help texts.
 */
#include "cli/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/help.h"
#include "support/screen.h"
#include "support/test_support.h"

namespace cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A small program shaped like the real one, recording what ran.
class Program {
 public:
  // Builds the tree once per Program, because a tree keeps its parsed flag values and is
  // dispatched only once; each test therefore makes a fresh Program.
  Program() {
    root_.PersistentFlags().AddBool("no-color", 0, false, "disable color output");
    // The hook is set only on the root, and Dispatch runs the nearest one, so every command
    // records through it, the help command included ("hook:help"). The ":no-color" suffix shows
    // that the inherited flag was parsed by the time the hook ran.
    root_.SetPersistentPreRun([this](const Command& command, console::Terminal&) {
      events_.push_back("hook:" + command.Name() + (command.GetBool("no-color") ? ":no-color" : ""));
    });
    // MinimumOneArg makes {"run"} fail before the hook runs; the alias "r" is what the
    // {"--no-color", "r", "x"} case dispatches through.
    auto& run = root_.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "run [path]",
        .aliases = {"r"},
        .short_help = "Run a flow",
        .long_help = "Run a flow using the provided options",
        .args = MinimumOneArg("Requires the flow path"),
        .run = Record(),
    }));
    // This -p is a plain text flag of run, unlike login's secret -p; the "other commands' flags
    // stay" case relies on that difference.
    run.Flags().AddText("profile", 'p', "", "profile to use");
    run.Flags().AddBool("no-start", 'N', false, "skip starting the flow");
    auto& login = root_.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "login",
        .short_help = "Login",
        .args = NoArgs(),
        .run = Record(),
    }));
    // A non-empty default makes help print "(default ...)" for this flag, as
    // ShowsDefaultsAndSubcommands expects.
    login.Flags().AddText("namespace", 'n', "tembra", "namespace");
    // Required flags are checked after the hook, which is why the failing login cases still record
    // "hook:login".
    login.Flags().AddText("email", 'e', "", "email").MarkRequired();
    // Both required and secret: its given values are overwritten in process memory, while a
    // missing value is reported with email in the same error.
    login.Flags().AddText("password", 'p', "", "password").MarkRequired().MarkSecret();
    // NoArgs reports a stray word as an unknown command for this command's path, so {"projects",
    // "foo"} fails with that text rather than as a positional.
    auto& projects = root_.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "projects",
        .aliases = {"project", "prj", "p"},
        .short_help = "List of projects and manage them",
        .args = NoArgs(),
        .run = Record(),
    }));
    projects.Flags().AddBool("all", 'a', false, "list all projects");
    // Reached through aliases at both levels, for example {"p", "rm"} or {"project", "remove",
    // "a", "b"}; its argument rule fails when no names follow.
    projects.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "terminate [...project]",
        .aliases = {"remove", "rm"},
        .short_help = "Terminate the project",
        .args = MinimumOneArg("Requires the project names"),
        .run = Record(),
    }));
    // The only handler that fails; its hint must come back intact, whereas every framework error
    // comes back with no hints.
    root_.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "fail",
        .short_help = "Fails",
        .run = [](const Invocation&) { return core::Fail("broken", {"Please retry"}); },
    }));
  }

  // Each call appends the default help and completion commands to root_ before dispatching, which
  // is why they appear in the root help.
  core::Status Run(const std::vector<std::string>& args) {
    return Dispatch(root_, args, core::Context::Background(), screen_.terminal);
  }

  Command& root() { return root_; }
  const std::vector<std::string>& events() const { return events_; }
  std::string out() const { return screen_.out.str(); }
  std::string err() const { return screen_.err.str(); }

 private:
  // Records "run:" plus the command path and each positional argument, so the expected events show
  // the arguments after the flags and command words were removed, e.g. {"run", "-p", "dev", "x"}
  // gives "run:tembra run x".
  RunHandler Record() {
    return [this](const Invocation& invocation) -> core::Status {
      std::string event = "run:" + invocation.command.CommandPath();
      for (const auto& arg : invocation.args) event += " " + arg;
      events_.push_back(event);
      return {};
    };
  }

  // The root has no run handler, so {} and {"--no-color"} only show its help.
  Command root_{CommandSpec{.use = "tembra",
                            .short_help = "tembra command line interface",
                            .long_help = "It provides various commands to interact with tembra product"}};
  std::vector<std::string> events_;
  test::Screen screen_;
};

// One command line and everything Dispatch is expected to produce for it.
struct DispatchCase {
  std::vector<std::string> args;
  std::string error{};                // empty: success
  std::vector<std::string> events{};  // what ran, in order
  bool help = false;                  // help was printed
};

// Names each case by its command line in gtest output.
void PrintTo(const DispatchCase& c, std::ostream* os) {
  *os << "tembra";
  for (const auto& arg : c.args) *os << " " << arg;
}

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// Checks error text, empty hints, recorded events, and that help went to out only when expected;
// err must stay empty whatever the outcome.
TEST_P(DispatchTest, ChecksInFixedOrder) {
  const DispatchCase& c = GetParam();
  Program program;
  const core::Status status = program.Run(c.args);
  EXPECT_EQ(status.error(), c.error);
  EXPECT_THAT(status.hints(), IsEmpty());
  EXPECT_EQ(program.events(), c.events);
  EXPECT_EQ(!program.out().empty(), c.help) << program.out();
  EXPECT_EQ(program.err(), "") << "the framework prints no errors itself";
}

// The cases are grouped by the step of Dispatch that decides them, so each step must come before
// the steps of the groups below it.
INSTANTIATE_TEST_SUITE_P(
    Order, DispatchTest,
    ::testing::Values(
        // 1. Finding the command comes first, even before help.
        DispatchCase{{"foo"}, R"(unknown command "foo" for "tembra")"},
        DispatchCase{{"foo", "--help"}, R"(unknown command "foo" for "tembra")"},
        DispatchCase{{"--no-color", "foo"}, R"(unknown command "foo" for "tembra")"},
        DispatchCase{{"ru"}, R"(unknown command "ru" for "tembra")"},  // no prefix matching
        // 2. Flags before help.
        DispatchCase{{"run", "--bad", "-h"}, "unknown flag: --bad"},
        DispatchCase{{"run", "-h", "--bad"}, "unknown flag: --bad"},
        // 3. Help before the argument rule; commands without a handler show help.
        DispatchCase{{"run", "-h"}, "", {}, true}, DispatchCase{{"login", "extra", "--help"}, "", {}, true},
        DispatchCase{{}, "", {}, true}, DispatchCase{{"--no-color"}, "", {}, true},
        DispatchCase{{"completion"}, "", {}, true}, DispatchCase{{"completion", "foo"}, "", {}, true},
        // The help command is a command of its own: it runs after the hook.
        DispatchCase{{"help"}, "", {"hook:help"}, true}, DispatchCase{{"help", "p", "rm"}, "", {"hook:help"}, true},
        // 4. The argument rule before the hook.
        DispatchCase{{"run"}, "Requires the flow path"}, DispatchCase{{"run", "--no-color"}, "Requires the flow path"},
        DispatchCase{{"login", "extra"}, R"(unknown command "extra" for "tembra login")"},
        DispatchCase{{"projects", "foo"}, R"(unknown command "foo" for "tembra projects")"},
        DispatchCase{{"p", "rm"}, "Requires the project names"},
        DispatchCase{{"help", "nope"}, R"(unknown command "nope" for "tembra")", {"hook:help"}},
        DispatchCase{{"help", "p", "nope"}, R"(unknown command "nope" for "tembra projects")", {"hook:help"}},
        // 5. The hook, then 6. required flags, then the handler.
        DispatchCase{{"login"}, R"(required flag(s) "email", "password" not set)", {"hook:login"}},
        DispatchCase{{"login", "-p", "x"}, R"(required flag(s) "email" not set)", {"hook:login"}},
        DispatchCase{{"login", "-e", "x"}, R"(required flag(s) "password" not set)", {"hook:login"}},
        DispatchCase{{"login", "--email=", "--password="}, "", {"hook:login", "run:tembra login"}},
        DispatchCase{{"run", "a", "b"}, "", {"hook:run", "run:tembra run a b"}},
        DispatchCase{{"--no-color", "r", "x"}, "", {"hook:run:no-color", "run:tembra run x"}},
        DispatchCase{{"run", "x", "--no-color=true"}, "", {"hook:run:no-color", "run:tembra run x"}},
        DispatchCase{{"run", "-p", "dev", "x"}, "", {"hook:run", "run:tembra run x"}},
        DispatchCase{{"prj", "-a"}, "", {"hook:projects", "run:tembra projects"}},
        DispatchCase{{"project", "remove", "a", "b"}, "", {"hook:terminate", "run:tembra projects terminate a b"}},
        DispatchCase{{"p", "-a", "rm", "a"}, "unknown shorthand flag: 'a' in -a"},
        DispatchCase{{"run", "--", "-x"}, "", {"hook:run", "run:tembra run -x"}}));

// A command line and the process argument memory expected once it has been dispatched.
struct HideCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> shown;  // the process's arguments once dispatched
  std::string error{};
};

void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }

class HideSecretsTest : public ::testing::TestWithParam<HideCase> {};

// ProcessArgv holds the same words that Run gets, which is the condition for Dispatch to overwrite
// them; Now() reads that memory back afterwards.
TEST_P(HideSecretsTest, OverwritesEveryValueOfASecretFlag) {
  const HideCase& c = GetParam();
  Program program;
  const test::ProcessArgv argv(c.args);
  EXPECT_EQ(program.Run(c.args).error(), c.error);
  EXPECT_EQ(argv.Now(), c.shown);
}

// Each secret value is overwritten with as many 'x' as it has characters ("pw" becomes "xx", "old"
// becomes "xxx"); an empty value stays empty. Help, a later flag error or a failing argument rule
// do not prevent the overwrite.
INSTANTIATE_TEST_SUITE_P(
    Forms, HideSecretsTest,
    ::testing::Values(
        HideCase{"short, next word",
                 {"login", "-n", "acme", "-e", "a@b", "-p", "pw"},
                 {"login", "-n", "acme", "-e", "a@b", "-p", "xx"}},
        HideCase{"long, next word", {"login", "-e", "a", "--password", "pw"}, {"login", "-e", "a", "--password", "xx"}},
        HideCase{"long with =", {"login", "--password=pw", "-e", "a"}, {"login", "--password=xx", "-e", "a"}},
        HideCase{"short, attached", {"login", "-ppw", "-e", "a"}, {"login", "-pxx", "-e", "a"}},
        HideCase{"short with =", {"login", "-p=pw", "-e", "a"}, {"login", "-p=xx", "-e", "a"}},
        HideCase{"inherited flag first",
                 {"--no-color", "login", "-p", "pw", "-e", "a"},
                 {"--no-color", "login", "-p", "xx", "-e", "a"}},
        HideCase{"given twice: both",
                 {"login", "-p", "old", "--password", "pw", "-e", "a"},
                 {"login", "-p", "xxx", "--password", "xx", "-e", "a"}},
        HideCase{"only where the secret stood", {"login", "-e", "pw", "-p", "pw"}, {"login", "-e", "pw", "-p", "xx"}},
        // The root does not know -p; login takes the word after its command
        // word as the value.
        HideCase{
            "flag before the command word", {"-p", "login", "login", "-e", "a"}, {"-p", "login", "xxxxx", "-e", "a"}},
        HideCase{"empty value", {"login", "-p", "", "-e", "a"}, {"login", "-p", "", "-e", "a"}},
        HideCase{"help asked for", {"login", "-ppw", "--help"}, {"login", "-pxx", "--help"}},
        HideCase{
            "a flag error after it", {"login", "-ppw", "--bad"}, {"login", "-pxx", "--bad"}, "unknown flag: --bad"},
        HideCase{"the argument rule fails",
                 {"login", "extra", "-ppw"},
                 {"login", "extra", "-pxx"},
                 R"(unknown command "extra" for "tembra login")"},
        HideCase{"other commands' flags stay", {"run", "-p", "dev", "x"}, {"run", "-p", "dev", "x"}}));

// Process memory holds "-e a" while Run gets "-e b", so the arguments differ and Dispatch must
// leave the memory untouched, even the secret value.
TEST(HideSecretsTest, LeavesTheProcessAloneWhenDispatchingOtherArguments) {
  Program program;
  const test::ProcessArgv argv({"login", "-e", "a", "-p", "pw"});
  ASSERT_TRUE(program.Run({"login", "-e", "b", "-p", "pw"}).ok());
  EXPECT_THAT(argv.Now(), ElementsAre("login", "-e", "a", "-p", "pw"));
}

// The handler's failure is returned unchanged, hints included.
TEST(DispatchTest, HandlerFailureKeepsItsHints) {
  Program program;
  const core::Status status = program.Run({"fail"});
  EXPECT_EQ(status.error(), "broken");
  EXPECT_THAT(status.hints(), ElementsAre("Please retry"));
}

// AddDefaultCommands runs first so lookup also sees the appended commands; "Run" finds nothing
// because matching is exact and case-sensitive.
TEST(DispatchTest, FindsCommandsByExactNameOrAlias) {
  Program program;
  AddDefaultCommands(program.root());
  Command& root = program.root();
  EXPECT_EQ(root.FindChild("r"), root.FindChild("run"));
  EXPECT_EQ(root.FindChild("p")->FindChild("rm")->Name(), "terminate");
  EXPECT_EQ(root.FindChild("Run"), nullptr);
}

// Children are listed in registration order, then help and completion as Dispatch appended them;
// the hidden completion request is absent, and the root usage line has no " [flags]".
TEST(HelpTest, RootListsCommandsInRegistrationOrderThenHelpAndCompletion) {
  Program program;
  ASSERT_TRUE(program.Run({"--help"}).ok());
  EXPECT_EQ(program.out(),
            "It provides various commands to interact with tembra product\n"
            "\n"
            "Usage:\n"
            "  tembra [command]\n"
            "\n"
            "Available Commands:\n"
            "  run         Run a flow\n"
            "  login       Login\n"
            "  projects    List of projects and manage them\n"
            "  fail        Fails\n"
            "  help        Help about any command\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "\n"
            "Flags:\n"
            "      --no-color   disable color output\n"
            "  -h, --help       help for tembra\n"
            "\n"
            "Use \"tembra [command] --help\" for more information about a command.\n");
}

// "help r" resolves the alias; own flags come in definition order followed by -h, and the root's
// persistent flag appears under Global Flags.
TEST(HelpTest, CommandListsAliasesAndFlagsInDefinitionOrder) {
  Program program;
  ASSERT_TRUE(program.Run({"help", "r"}).ok());
  EXPECT_EQ(program.out(),
            "Run a flow using the provided options\n"
            "\n"
            "Usage:\n"
            "  tembra run [path] [flags]\n"
            "\n"
            "Aliases:\n"
            "  run, r\n"
            "\n"
            "Flags:\n"
            "  -p, --profile string   profile to use\n"
            "  -N, --no-start         skip starting the flow\n"
            "  -h, --help             help for run\n"
            "\n"
            "Global Flags:\n"
            "      --no-color   disable color output\n");
}

// Two Programs, because each tree is dispatched only once.
TEST(HelpTest, ShowsDefaultsAndSubcommands) {
  Program program;
  ASSERT_TRUE(program.Run({"login", "--help"}).ok());
  EXPECT_THAT(program.out(), HasSubstr("  -n, --namespace string   namespace (default \"tembra\")\n"));
  EXPECT_THAT(program.out(), HasSubstr("  -h, --help               help for login\n"));

  Program projects;
  ASSERT_TRUE(projects.Run({"p", "-h"}).ok());
  EXPECT_THAT(projects.out(), HasSubstr("Usage:\n  tembra projects [flags]\n  tembra projects [command]\n"));
  EXPECT_THAT(projects.out(), HasSubstr("Aliases:\n  projects, project, prj, p\n"));
  EXPECT_THAT(projects.out(), HasSubstr("Available Commands:\n  terminate   Terminate the project\n"));
}

// With no arguments the root has no handler and shows help, which must not list the hidden request
// command.
TEST(HelpTest, HidesTheCompletionRequest) {
  Program program;
  ASSERT_TRUE(program.Run({}).ok());
  EXPECT_THAT(program.out(), Not(HasSubstr("__complete")));
}

// The description column lines up after the longest flag column; text flags show "string", list
// flags "strings", and a default is printed only when it is not the zero value, so the empty list
// shows none.
TEST(HelpTest, FlagUsagesAlignAndShowNonZeroDefaults) {
  FlagSet flags;
  flags.AddText("volume", 'v', "AUTO", "volume");
  flags.AddTextList("variable", 0, {}, "flow variables");
  flags.AddBool("on", 0, true, "on by default");
  std::vector<const Flag*> list = {&flags.at(0), &flags.at(1), &flags.at(2)};
  EXPECT_EQ(FlagUsages(list),
            "  -v, --volume string      volume (default \"AUTO\")\n"
            "      --variable strings   flow variables\n"
            "      --on                 on by default (default true)\n");
}

}  // namespace
}  // namespace cli
