// The command line as a user meets it: the built binary run with a temporary
// home directory and a fixed environment.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/engine.h"
#include "support/test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Matches an ANSI SGR escape sequence: ESC, "[", any digits and semicolons, then "m". An
// erase-line sequence such as "\x1b[2K" ends in "K", so it does not match, and output that only
// controls lines still counts as plain.
constexpr char kSgr[] = R"(\x1b\[[0-9;]*m)";

// Each test object gets its own fresh temporary directory as HOME. Tembra runs the built binary
// with its streams on pipes, and TembraOnTerminal runs it on a pseudo-terminal (options.pty).
// Parameterised fixtures below inherit SetUp, so their cases are skipped too when the private
// network cannot be entered.
class CliTest : public ::testing::Test {
 protected:
  // The flow commands talk to the flow platform: in a private network they
  // reach nothing, neither the real one nor another test's fake.
  void SetUp() override {
    // Skipping rather than failing keeps hosts that cannot enter the private network green, with
    // the support library's message as the reason.
    if (!test::EnterPrivateNetwork()) GTEST_SKIP() << test::kPrivateNetworkNeedsRoot;
  }

  // The environment given to each run. TERM is xterm, so a terminal run shows colour; ColourTest
  // shows that TERM=dumb turns it off. DOCKER_HOST names a socket path inside the empty temporary
  // home.
  std::map<std::string, std::string> Env() const {
    // No Docker daemon listens at DOCKER_HOST, so up and down fail at once.
    return {{"HOME", home_.path()},
            {"PATH", "/usr/bin:/bin"},
            {"TERM", "xterm"},
            {"DOCKER_HOST", "unix://" + home_.path() + "/no-docker.sock"}};
  }

  // On pipes the tool writes no colour, so the expectations on this path compare plain text.
  test::RunResult Tembra(const std::vector<std::string>& args) const {
    test::ProgramOptions options;
    options.env = Env();
    return test::Run(test::TembraBinary(), args, options);
  }

  // Takes the environment by value, so ColourTest can pass an edited copy of Env(), which is then
  // moved into the options.
  test::RunResult TembraOnTerminal(const std::vector<std::string>& args, std::map<std::string, std::string> env) const {
    test::ProgramOptions options;
    options.env = std::move(env);
    options.pty = true;
    return test::Run(test::TembraBinary(), args, options);
  }

  test::RunResult TembraOnTerminal(const std::vector<std::string>& args) const { return TembraOnTerminal(args, Env()); }

  // The first run with no arguments creates this file (see the first test), so it exists after any
  // earlier run in the same test.
  std::string ConfigFile() const { return home_ / ".korvan/config.yaml"; }

  // mkdir must return 0, so call this before any tool run in the test: a run creates the
  // directory, and mkdir would then fail. An ASSERT inside this void helper only returns from the
  // helper, so the test body goes on after a failure.
  void WriteConfig(const std::string& yaml) const {
    ASSERT_EQ(mkdir((home_ / ".korvan").c_str(), 0700), 0);
    test::WriteFile(ConfigFile(), yaml);
  }

  // A new TempDir for each test, so every test starts with an empty home and no configuration.
  test::TempDir home_;
};

// True if any SGR sequence appears anywhere in the text. The regex is compiled again on each call.
bool HasColour(const std::string& text) { return std::regex_search(text, std::regex(kSgr)); }

// The names listed in one section of a help page ("Available Commands:",
// "Flags:"), as "-v --volume" or "--no-color" for flags.
std::vector<std::string> Section(const std::string& help, const std::string& header) {
  // Collects the entries in the order they appear in the help text, so the tests can check
  // definition order.
  std::vector<std::string> entries;
  std::istringstream in(help);
  std::string line;
  // Set only by a line that equals the header exactly, so "Global Flags:" does not open the
  // "Flags:" section. The section ends at the first empty line, or at the end of the text.
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == header) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty()) break;
    std::smatch m;
    // Must be tried before the two-space pattern below. "  -v, --volume string  volume" also
    // matches "^  (\S+)" and would yield "-v,". Here it yields "-v --volume".
    if (std::regex_search(line, m, std::regex(R"(^  (-\w), (--[\w-]+))"))) {
      entries.push_back(m[1].str() + " " + m[2].str());
    } else if (std::regex_search(line, m, std::regex(R"(^      (--[\w-]+))"))) {
      entries.push_back(m[1].str());
    } else if (std::regex_search(line, m, std::regex(R"(^  (\S+))"))) {
      entries.push_back(m[1].str());
    }
  }
  return entries;
}

// A run with no arguments exits 0 and prints the root help on stdout. The command list must match
// in exactly this order, and the run writes a configuration that contains the app-user key.
TEST_F(CliTest, NoArgumentsPrintsRootHelpAndCreatesConfiguration) {
  const auto result = Tembra({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out, StartsWith("It provides various commands to interact with tembra product\n"));
  EXPECT_THAT(Section(result.out, "Available Commands:"),
              ElementsAre("info", "up", "down", "login", "search", "inspect", "compose", "run", "projects", "session",
                          "logout", "update", "help", "completion"));
  EXPECT_THAT(Section(result.out, "Flags:"), ElementsAre("--no-color", "-h --help"));
  EXPECT_THAT(result.out, Not(HasSubstr("--version")));
  EXPECT_THAT(test::ReadFile(ConfigFile()), HasSubstr("app-user"));
}

TEST_F(CliTest, HelpFormsAgree) {
  const auto root = Tembra({});
  // The three forms must print byte-for-byte the same page as a run with no arguments.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    const auto result = Tembra(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, root.out) << args[0];
  }
  const auto run = Tembra({"run", "--help"});
  EXPECT_EQ(Tembra({"help", "run"}).out, run.out);
  // The alias "r" with -h prints run's help even with an extra word and a run flag: the help flag
  // wins over the argument rule.
  EXPECT_EQ(Tembra({"r", "-h", "extra", "--no-start"}).out, run.out);
}

struct FlagsCase {
  std::vector<std::string> command;
  std::vector<std::string> flags;
};

// gtest prints parameter values through PrintTo in failure messages. Here that is the command
// words, each followed by a space.
void PrintTo(const FlagsCase& c, std::ostream* os) {
  for (const auto& word : c.command) *os << word << " ";
}

class CommandFlagsTest : public CliTest, public ::testing::WithParamInterface<FlagsCase> {};

// Appends --help to the command path, so each case checks that command's own help page.
TEST_P(CommandFlagsTest, HelpListsFlagsInDefinitionOrder) {
  std::vector<std::string> args = GetParam().command;
  args.push_back("--help");
  const auto result = Tembra(args);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(Section(result.out, "Flags:"), ElementsAreArray(GetParam().flags));
  // Every command listed must show --no-color, and only it, as a global flag inherited from the
  // root.
  EXPECT_THAT(Section(result.out, "Global Flags:"), ElementsAre("--no-color"));
}

// Each flags list gives the expected order on the help page, with "-h --help" always last.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandFlagsTest,
    ::testing::Values(FlagsCase{{"info"}, {"-h --help"}},
                      FlagsCase{{"up"},
                                {"-v --volume", "-s --secret", "-e --extensions", "-N --no-download", "--compute-unit",
                                 "--compute-unit-protocol", "--compute-unit-ip", "-h --help"}},
                      FlagsCase{{"down"}, {"-N --no-strict", "-h --help"}},
                      FlagsCase{{"login"}, {"-n --namespace", "-e --email", "-p --password", "-h --help"}},
                      FlagsCase{{"search"}, {"-h --help"}}, FlagsCase{{"inspect"}, {"-h --help"}},
                      FlagsCase{{"compose"}, {"-v --variable", "-h --help"}},
                      FlagsCase{{"run"}, {"-p --profile", "-N --no-start", "-h --help"}},
                      FlagsCase{{"projects"}, {"-a --all", "-h --help"}},
                      FlagsCase{{"projects", "start"}, {"-h --help"}}, FlagsCase{{"projects", "stop"}, {"-h --help"}},
                      FlagsCase{{"projects", "terminate"}, {"-h --help"}},
                      FlagsCase{{"session"}, {"-t --toolbar", "-N --no-open", "-h --help"}},
                      FlagsCase{{"logout"}, {"-h --help"}}, FlagsCase{{"update"}, {"-h --help"}}));

TEST_F(CliTest, HelpShowsUsageAliasesAndDefaults) {
  const auto up = Tembra({"up", "--help"});
  EXPECT_THAT(up.out, StartsWith("Start the tembra core and extension services using the provided options\n"
                                 "\nUsage:\n  tembra up [flags]\n"));
  EXPECT_THAT(up.out, HasSubstr("--volume string  "));
  EXPECT_THAT(up.out, HasSubstr("volume (default \"AUTO\")\n"));
  EXPECT_THAT(up.out, HasSubstr("comma separated list of extensions (default \"proxy,storage,sync,orchestrator\")\n"));
  EXPECT_THAT(Tembra({"compose", "-h"}).out,
              HasSubstr("Usage:\n  tembra compose [id] [flags] [path]\n\nAliases:\n  compose, comp, c\n"));
  // "p" and "rm" resolve through two alias levels, yet the usage line shows the full canonical
  // path "projects terminate".
  EXPECT_THAT(Tembra({"p", "rm", "-h"}).out, HasSubstr("Usage:\n  tembra projects terminate [...project] [flags]\n\n"
                                                       "Aliases:\n  terminate, remove, rm, delete, del\n"));
  EXPECT_THAT(Section(Tembra({"projects", "-h"}).out, "Available Commands:"),
              ElementsAre("start", "stop", "terminate"));
  // "completion" with no shell prints its own help, listing the four shells in this order. The
  // exit code is not checked here.
  EXPECT_THAT(Section(Tembra({"completion"}).out, "Available Commands:"),
              ElementsAre("bash", "zsh", "fish", "powershell"));
}

struct FailureCase {
  std::vector<std::string> args;
  std::string message;  // line 2 of the report, after "- "
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "tembra";
  for (const auto& word : c.args) *os << " " << word;
}

class FailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

// Every case must exit 1, print nothing on stdout, and print exactly one two-line report. For
// {"foo"}, stderr is "Error\n- Unknown command \"foo\" for \"tembra\"\n".
TEST_P(FailureTest, PrintsOneReportOnStandardErrorAndExitsWithOne) {
  const auto result = Tembra(GetParam().args);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error\n- " + GetParam().message + "\n");
}

// Matching is case-sensitive ("Info"). "proj" is rejected even though "prj", "project" and "p" are
// aliases. "start" exists only under projects. --help does not rescue an unknown command. The
// error names the deepest resolved path, as in "tembra projects" for "p foo start".
INSTANTIATE_TEST_SUITE_P(
    UnknownCommands, FailureTest,
    ::testing::Values(FailureCase{{"foo"}, R"(Unknown command "foo" for "tembra")"},
                      FailureCase{{"foo", "--help"}, R"(Unknown command "foo" for "tembra")"},
                      FailureCase{{"Info"}, R"(Unknown command "Info" for "tembra")"},
                      FailureCase{{"proj"}, R"(Unknown command "proj" for "tembra")"},
                      FailureCase{{"start"}, R"(Unknown command "start" for "tembra")"},
                      FailureCase{{"help", "foo"}, R"(Unknown command "foo" for "tembra")"},
                      FailureCase{{"projects", "foo"}, R"(Unknown command "foo" for "tembra projects")"},
                      FailureCase{{"p", "foo", "start"}, R"(Unknown command "foo" for "tembra projects")"}));

// Commands that take no positional argument report the first extra word as an unknown command
// under their own path. For "down x y" only "x" is named.
INSTANTIATE_TEST_SUITE_P(
    ArgumentRules, FailureTest,
    ::testing::Values(FailureCase{{"run"}, "Requires the flow path"},
                      FailureCase{{"run", "-N"}, "Requires the flow path"}, FailureCase{{"search"}, "Requires a name"},
                      FailureCase{{"inspect"}, "Requires an id"}, FailureCase{{"compose"}, "Requires an id"},
                      FailureCase{{"compose", "-v", "A=1"}, "Requires an id"},
                      FailureCase{{"session"}, "Requires the target name"},
                      FailureCase{{"projects", "start"}, "Requires the project name"},
                      FailureCase{{"projects", "stop"}, "Requires the project name"},
                      FailureCase{{"projects", "terminate"}, "Requires the project names"},
                      FailureCase{{"info", "extra"}, R"(Unknown command "extra" for "tembra info")"},
                      FailureCase{{"up", "x"}, R"(Unknown command "x" for "tembra up")"},
                      FailureCase{{"down", "x", "y"}, R"(Unknown command "x" for "tembra down")"},
                      FailureCase{{"login", "x"}, R"(Unknown command "x" for "tembra login")"},
                      FailureCase{{"logout", "x"}, R"(Unknown command "x" for "tembra logout")"},
                      FailureCase{{"update", "x"}, R"(Unknown command "x" for "tembra update")"},
                      FailureCase{{"projects", "-a", "x"}, R"(Unknown command "x" for "tembra projects")"},
                      FailureCase{{"completion", "bash", "x"}, R"(Unknown command "x" for "tembra completion bash")"}));

// Only the missing required flags are listed, always email before password. -n does not count
// towards them.
INSTANTIATE_TEST_SUITE_P(
    RequiredFlags, FailureTest,
    ::testing::Values(FailureCase{{"login"}, R"(Required flag(s) "email", "password" not set)"},
                      FailureCase{{"login", "-n", "acme"}, R"(Required flag(s) "email", "password" not set)"},
                      FailureCase{{"login", "-p", "secret"}, R"(Required flag(s) "email" not set)"},
                      FailureCase{{"login", "--email", "a@b.c"}, R"(Required flag(s) "password" not set)"}));

// Combined shorthands are read letter by letter: in "-tNx", t and N are known flags, so only "x"
// is reported, as "-x". Boolean flags accept a value only after "=", and "maybe" and "yes" fail to
// parse. The -v value is split as comma-separated fields, and the quote at column 3 is rejected.
INSTANTIATE_TEST_SUITE_P(
    FlagErrors, FailureTest,
    ::testing::Values(
        FailureCase{{"run", "x", "--foo"}, "Unknown flag: --foo"}, FailureCase{{"--foo"}, "Unknown flag: --foo"},
        FailureCase{{"session", "x", "-x"}, "Unknown shorthand flag: 'x' in -x"},
        FailureCase{{"session", "x", "-tNx"}, "Unknown shorthand flag: 'x' in -x"},
        FailureCase{{"run", "x", "--profile"}, "Flag needs an argument: --profile"},
        FailureCase{{"run", "x", "-p"}, "Flag needs an argument: 'p' in -p"},
        FailureCase{{"run", "x", "--no-start=maybe"},
                    R"(Invalid argument "maybe" for "-N, --no-start" flag: parsing "maybe": invalid syntax)"},
        FailureCase{{"info", "--no-color=yes"},
                    R"(Invalid argument "yes" for "--no-color" flag: parsing "yes": invalid syntax)"},
        FailureCase{
            {"compose", "x", "-v", R"(A="1,2")"},
            R"(Invalid argument "A=\"1,2\"" for "-v, --variable" flag: parse error at column 3: bare " in non-quoted field)"},
        // Flags are checked before the argument rule.
        FailureCase{{"run", "--foo"}, "Unknown flag: --foo"},
        FailureCase{{"projects", "-a", "rm", "x"}, "Unknown shorthand flag: 'a' in -a"}));

struct AliasCase {
  std::vector<std::string> args;
  std::string command;  // the command path below the root that ran
};

void PrintTo(const AliasCase& c, std::ostream* os) {
  *os << "tembra";
  for (const auto& word : c.args) *os << " " << word;
}

// The engine commands meet an engine (on its fixed port, in a private
// network namespace) that refuses every request with a message naming it.
class DispatchToCommandTest : public CliTest, public ::testing::WithParamInterface<AliasCase> {
 protected:
  // Calls CliTest::SetUp first, so the fake engine is started after entering the private network
  // and only this test's runs can reach it.
  void SetUp() override {
    CliTest::SetUp();
    // The API listens on 9103, the port the engine commands use.
    engine_ = fake::Engine::Start({.api_port = 9103, .proxy_port = -1});
    // Registers a 418 reply for one method and path. For example, refuse("GET", "/projects/",
    // "list") answers with body {"statusCode":418,"message":"reached list"}, which ReachedBy
    // expects as the line "- 418 reached list".
    const auto refuse = [this](const std::string& method, const std::string& path, const std::string& what) {
      engine_->SetReply(method, path,
                        {.status = 418, .body = R"({"statusCode":418,"message":"reached )" + what + "\"}"});
    };
    refuse("GET", "/projects/", "list");
    // The alias cases use "a" as the first project name, so only paths for project "a" get
    // replies.
    refuse("PUT", "/projects/a/start/", "start a");
    refuse("PUT", "/projects/a/stop/", "stop a");
    refuse("DELETE", "/projects/a/", "terminate a");
  }
  // Stops the fake engine after each case, so the next case starts a new one on the same fixed
  // port.
  void TearDown() override { engine_.reset(); }

  std::unique_ptr<fake::Engine> engine_;
};

// The exact report that up and down print on a pipe when nothing listens at the DOCKER_HOST
// socket. Because it is printed before any task, stdout stays empty.
constexpr char kNoDockerError[] =
    "Error\n- Filed to connect to the Docker daemon\n- Please ensure that the Docker daemon is running\n"
    "- Please ensure the command has permission to access the Docker daemon\n";

// What each command shows when it is reached: the step it failed in (empty:
// it failed before any task) and its error report (empty: checked by the
// flow platform rule below).
struct Reached {
  std::string step;
  std::string err;
};

// The step at which a command stops when its online peer does not answer,
// and the address it names: the test build's flow platform and update host,
// at ports where nothing listens.
struct Unanswered {
  std::string step;
  std::string address;
};
// Keys are command paths as given in AliasCase::command. For these commands, ReachesTheCommand
// checks only the report's start, the named address and its last line, not the whole text.
const std::map<std::string, Unanswered> kUnanswered = {
    {"login", {"- Login [FAILED]", "http://127.0.0.1:18082/api/"}},
    {"search", {"- Search [FAILED]", "http://127.0.0.1:18082/api/"}},
    {"inspect", {"- Inspect [FAILED]", "http://127.0.0.1:18082/api/"}},
    {"compose", {"- Fetch [FAILED]", "http://127.0.0.1:18082/api/"}},
    {"update", {"- Download [FAILED]", "https://127.0.0.1:18443/"}}};

// Checks the command paths one by one. For commands in kUnanswered it returns an empty err, which
// is never compared, because the test takes the kUnanswered branch for them. An unlisted path
// records a non-fatal failure and returns empty fields, so stdout is then expected to be empty.
Reached ReachedBy(const std::string& command) {
  const auto refused = [](const std::string& what) {
    return "Error\n- 418 reached " + what + "\n- Please check the error message and try again\n";
  };
  // An empty step means the command fails before any task, so the test expects nothing on stdout.
  if (command == "up" || command == "down") return {"", kNoDockerError};
  // The alias cases pass "flow.yaml". This expectation holds only while no such file exists in the
  // directory the tool runs in.
  if (command == "run") {
    return {"- Flow [FAILED]",
            "Error\n- Stat flow.yaml: no such file or directory\n- Please ensure the flow path is correct\n"};
  }
  if (command == "projects") return {"- Projects [FAILED]", refused("list")};
  if (command == "projects start") return {"- Project [FAILED]", refused("start a")};
  if (command == "projects stop") return {"- Project [FAILED]", refused("stop a")};
  if (command == "projects terminate") return {"- Project [FAILED]", refused("terminate a")};
  // session fails at its Target step on the refused project list, the same GET /projects/ reply
  // that projects gets.
  if (command == "session") return {"- Target [FAILED]", refused("list")};
  if (const auto peer = kUnanswered.find(command); peer != kUnanswered.end()) return {peer->second.step, ""};
  ADD_FAILURE() << "no expectation for " << command;
  return {};
}

// Every name and alias reaches its command: up and down fail on the missing
// Docker daemon before any task, run on the missing flow file, the other
// engine commands on the engine's refusal, the flow commands and update at
// their first step on the missing peer, except logout, which needs none.
TEST_P(DispatchToCommandTest, ReachesTheCommand) {
  // Runs the test build (TembraTestBinary) instead of TembraBinary. Its flow platform and update
  // host point at the kUnanswered addresses.
  test::ProgramOptions options;
  options.env = Env();
  const auto result = test::Run(test::TembraTestBinary(), GetParam().args, options);
  const std::string& command = GetParam().command;
  // logout needs no peer. It must succeed and report its step.
  if (command == "logout") {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, HasSubstr("- Logout [OK]"));
    EXPECT_EQ(result.err, "");
    return;
  }
  EXPECT_EQ(result.exit_code, 1);
  const Reached reached = ReachedBy(command);
  // An empty step means the failure comes before any task, so stdout must be empty.
  if (reached.step.empty()) {
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_THAT(result.out, HasSubstr(reached.step));
  }
  if (const auto peer = kUnanswered.find(command); peer != kUnanswered.end()) {
    EXPECT_THAT(result.err, StartsWith("Error\n- "));
    EXPECT_THAT(result.err, HasSubstr(peer->second.address));
    EXPECT_THAT(result.err, EndsWith("\n- Please check the internet connection\n"));
  } else {
    EXPECT_EQ(result.err, reached.err);
  }
}

// Each alias maps to the command path that must run. The login case passes an empty password,
// which still satisfies the required-flag check. "-Nt" combines two shorthands.
INSTANTIATE_TEST_SUITE_P(
    NamesAndAliases, DispatchToCommandTest,
    ::testing::Values(AliasCase{{"up"}, "up"}, AliasCase{{"up", "-v", "/tmp", "--no-download"}, "up"},
                      AliasCase{{"down", "-N"}, "down"}, AliasCase{{"login", "-e", "a@b.c", "-p", ""}, "login"},
                      AliasCase{{"logout"}, "logout"}, AliasCase{{"search", "demo"}, "search"},
                      AliasCase{{"s", "demo"}, "search"}, AliasCase{{"inspect", "demo"}, "inspect"},
                      AliasCase{{"insp", "demo"}, "inspect"}, AliasCase{{"i", "demo"}, "inspect"},
                      AliasCase{{"compose", "demo", "out"}, "compose"}, AliasCase{{"comp", "demo"}, "compose"},
                      AliasCase{{"c", "demo", "-v", "A=1,B=2"}, "compose"}, AliasCase{{"run", "flow.yaml"}, "run"},
                      AliasCase{{"r", "flow.yaml", "-N"}, "run"}, AliasCase{{"projects"}, "projects"},
                      AliasCase{{"project", "-a"}, "projects"}, AliasCase{{"prj"}, "projects"},
                      AliasCase{{"p"}, "projects"}, AliasCase{{"p", "start", "a"}, "projects start"},
                      AliasCase{{"p", "stop", "a"}, "projects stop"},
                      AliasCase{{"p", "rm", "a", "b"}, "projects terminate"},
                      AliasCase{{"projects", "remove", "a"}, "projects terminate"},
                      AliasCase{{"prj", "delete", "a"}, "projects terminate"},
                      AliasCase{{"project", "del", "a"}, "projects terminate"},
                      AliasCase{{"project", "terminate", "a"}, "projects terminate"},
                      AliasCase{{"session", "web", "-Nt"}, "session"}, AliasCase{{"update"}, "update"}));

TEST_F(CliTest, InfoShowsVersionConfigurationAndSignIn) {
  // "inf" runs info, and its output on a pipe has no colour.
  const auto result = Tembra({"inf"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(HasColour(result.out)) << "standard output is a pipe";
  // The screen has two phases: a configuration step and then the output block. The Directory line
  // lies under the temporary HOME. With no configuration, the namespace shows "tembra" and the
  // user "-".
  EXPECT_THAT(test::ScreenLines(result.out), ElementsAre("Initiate 1/2", "- Config [OK]", "Output 2/2", "- CLI v1.0.0",
                                                         "  User root", "  Directory " + home_.path() + "/.korvan",
                                                         "- tembra Not Logged In", "  Namespace tembra", "  User -"));
}

TEST_F(CliTest, InfoWithEmailButNoTokenIsNotLoggedIn) {
  // An empty token means not logged in, even when an email and a namespace are set.
  WriteConfig("tembra-namespace: acme\ntembra-user-email: ana@example.com\ntembra-user-token: \"\"\n");
  const auto result = Tembra({"info"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto screen = test::ScreenLines(result.out);
  // The size is asserted first, so begin() + 6 is valid. The last three lines are the sign-in
  // block.
  ASSERT_EQ(screen.size(), 9u);
  EXPECT_THAT(std::vector<std::string>(screen.begin() + 6, screen.end()),
              ElementsAre("- tembra Not Logged In", "  Namespace acme", "  User ana@example.com"));
}

TEST_F(CliTest, InfoOnTerminalColoursTheSignIn) {
  // A terminal run with both email and token set shows Logged In in colour. The namespace key is
  // absent, so "tembra" is shown. The app-user value "someone" is replaced when the tool starts.
  WriteConfig("tembra-user-email: ana@example.com\ntembra-user-token: c2VjcmV0\napp-user: someone\n");
  const auto result = TembraOnTerminal({"info"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\x1b[92mLogged In\x1b[0m"));
  EXPECT_THAT(result.out, HasSubstr("\x1b[97mv1.0.0\x1b[0m"));
  const auto screen = test::ScreenLines(result.out);
  ASSERT_EQ(screen.size(), 9u);
  EXPECT_EQ(screen[4], "  User root") << "app-user is rewritten on every start";
  EXPECT_EQ(screen[6], "- tembra Logged In");
  EXPECT_EQ(screen[7], "  Namespace tembra");
}

struct ColourCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env_changes;  // empty value: removed
  bool colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourTest : public CliTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, ErrorReportFollowsTheColourSwitch) {
  // Applies the case's changes to a copy of Env(). For example, {"TERM", ""} erases TERM entirely,
  // so TERM_unset runs with no TERM at all and still expects colour.
  auto env = Env();
  for (const auto& [key, value] : GetParam().env_changes) {
    if (value.empty()) {
      env.erase(key);
    } else {
      env[key] = value;
    }
  }
  const auto result = TembraOnTerminal(GetParam().args, env);
  EXPECT_EQ(result.exit_code, 1);
  if (GetParam().colour) {
    // In a coloured report both the "Error" header and the first "- " line start with colour
    // sequences.
    EXPECT_THAT(result.err, StartsWith("\x1b[31;1mError\x1b[0m\n\x1b[31m- "));
  } else {
    EXPECT_THAT(result.err, StartsWith("Error\n- "));
    EXPECT_FALSE(HasColour(result.err));
  }
}

// up always fails on the missing daemon, so every case has an error report to inspect. The two
// "before_hook" cases fail before the switch is read, so their reports stay coloured even with
// --no-color.
INSTANTIATE_TEST_SUITE_P(Switch, ColourTest,
                         ::testing::Values(ColourCase{"terminal", {"up"}, {}, true},
                                           ColourCase{"NO_COLOR", {"up"}, {{"NO_COLOR", "1"}}, false},
                                           ColourCase{"TERM_dumb", {"up"}, {{"TERM", "dumb"}}, false},
                                           ColourCase{"TERM_unset", {"up"}, {{"TERM", ""}}, true},
                                           ColourCase{"no_color_flag_after", {"up", "--no-color"}, {}, false},
                                           ColourCase{"no_color_flag_before", {"--no-color", "up"}, {}, false},
                                           // The switch is read after the argument rule and after finding the command.
                                           ColourCase{"argument_error_before_hook", {"run", "--no-color"}, {}, true},
                                           ColourCase{"unknown_command_before_hook", {"--no-color", "foo"}, {}, true},
                                           ColourCase{"no_color_false", {"up", "--no-color=false"}, {}, true}));

// Kept separate from ColourTest, whose empty value removes the variable. Here NO_COLOR is present
// but empty, and colour stays on.
TEST_F(CliTest, EmptyNoColorKeepsColour) {
  auto env = Env();
  env["NO_COLOR"] = "";
  const auto result = TembraOnTerminal({"up"}, env);
  EXPECT_THAT(result.err, StartsWith("\x1b[31;1mError"));
}

// On a pipe the report must equal the plain constant exactly, with no escape sequences at all.
TEST_F(CliTest, PipeTurnsColourOff) {
  const auto result = Tembra({"up"});
  EXPECT_EQ(result.err, kNoDockerError);
}

TEST_F(CliTest, NoColorFlagTurnsInfoOutputPlainOnTerminal) {
  // The flag works in both positions, before and after the command.
  for (const auto& args : std::vector<std::vector<std::string>>{{"info", "--no-color"}, {"--no-color", "info"}}) {
    const auto result = TembraOnTerminal(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(HasColour(result.out)) << result.out;
    // Cursor and line control is still written. Only the SGR colour sequences go away.
    EXPECT_THAT(result.out, HasSubstr("\x1b[2K")) << "line control stays";
    EXPECT_THAT(test::ScreenLines(result.out), ::testing::Contains("- tembra Not Logged In"));
  }
  // Control check: without the flag, the same terminal run does have colour, so the plain output
  // above comes from the flag.
  EXPECT_TRUE(HasColour(TembraOnTerminal({"info"}).out));
}

TEST_F(CliTest, BrokenConfigurationFailsBeforeParsing) {
  // The configuration is read before the arguments are parsed. So --help and an unknown command
  // fail with the configuration error, not with help or "Unknown command".
  WriteConfig("app-user: [unclosed\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"foo"}, {"info"}}) {
    const auto result = Tembra(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("Error\n- "));
    EXPECT_THAT(result.err, Not(HasSubstr("Unknown command")));
  }
  // A failed read leaves the file untouched, even though the app-user key is normally rewritten on
  // start.
  EXPECT_EQ(test::ReadFile(ConfigFile()), "app-user: [unclosed\n");
}

TEST_F(CliTest, CompletionScriptsGoToStandardOutput) {
  // Each shell's script must go to stdout only, with exit 0 and nothing on stderr.
  for (const std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    const auto result = Tembra({"completion", shell});
    EXPECT_EQ(result.exit_code, 0) << shell;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr("tembra __complete")) << shell;
  }
  EXPECT_THAT(Tembra({"completion", "powershell"}).out, HasSubstr("Register-ArgumentCompleter"));
}

// Checks only that the exit code is 0 or 1. Any other value fails the case and is printed with its
// argument list. The lists include empty words, lone dashes, "=" forms, hidden commands, a "--"
// separator and a 10000-character word.
TEST_F(CliTest, StrangeArgumentListsEndWithZeroOrOne) {
  const std::vector<std::vector<std::string>> lists = {{""},
                                                       {"-"},
                                                       {"--"},
                                                       {"--", "info"},
                                                       {"-", "-"},
                                                       {"-="},
                                                       {"--="},
                                                       {"---"},
                                                       {"\xff\xfe"},
                                                       {"run", ""},
                                                       {"run", "-"},
                                                       {"run", "-p"},
                                                       {"-h", "-h"},
                                                       {"help", "help", "help"},
                                                       {"__complete"},
                                                       {"__complete", "run", "--profile"},
                                                       {"p", "rm", "--", "-x"},
                                                       {"login", "-e=", "-p="},
                                                       {"compose", "x", "-v", "\"", "-v", ",,,"},
                                                       {"session", "x", "-tN=1"},
                                                       {std::string(10000, 'x')},
                                                       {"completion", "-h", "bash"}};
  for (const auto& args : lists) {
    const auto result = Tembra(args);
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1)
        << "exit " << result.exit_code << " for " << ::testing::PrintToString(args);
  }
}

// Starts tembra with its standard streams on pipes whose buffers are
// already full, so that it blocks on its first write, and waits until it
// catches SIGINT and SIGTERM.
class BlockedTembra {
 public:
  // The pipes are filled before fork, so the tool's first write to them blocks. In terminal mode,
  // stdin and stdout go to the pseudo-terminal and stderr still goes to the full pipe. The
  // constructor returns once the exec'd tool is seen catching SIGINT and SIGTERM, or once the
  // child has ended.
  BlockedTembra(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, bool terminal) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the original pipe descriptors out of the exec'd tool. The copies made by
    // dup2 do not keep the flag, so descriptors 0, 1 and 2 stay open.
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    for (int fd : {out_pipe[1], err_pipe[1]}) Fill(fd);
    int slave = -1;
    if (terminal) {
      EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    }
    // Built before fork, so the child only has to call dup2 and execve.
    const test::ExecArgs exec(test::TembraBinary(), args, env);
    pid_ = fork();
    if (pid_ == 0) {
      if (terminal) {
        // The child becomes a session leader and takes the slave as its controlling terminal. A
        // Ctrl-C byte written to the master then signals the child's process group.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
      } else {
        dup2(out_pipe[1], 1);
      }
      dup2(err_pipe[1], 2);
      execve(exec.program(), exec.argv(), exec.envp());
      // Reached only if execve fails. The parent then sees the child end early, and started()
      // returns false.
      _exit(127);
    }
    // The parent keeps only the read ends, so the full pipes stay full for the child.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (slave >= 0) close(slave);
    read_fds_ = {out_pipe[0], err_pipe[0]};
    // Polls /proc with no time limit until the handlers are installed. If the child exits first,
    // its status is stored and the loop stops.
    while (!CatchesInterrupts()) {
      if (waitpid(pid_, &early_status_, WNOHANG) == pid_) {
        ended_early_ = true;
        return;
      }
      sched_yield();
    }
  }

  /// False when the process ended before it was seen catching the signals.
  bool started() const { return !ended_early_; }

  // Closes only descriptors. The child is neither killed nor reaped here; Wait does that.
  ~BlockedTembra() {
    for (int fd : read_fds_) close(fd);
    if (master_ >= 0) close(master_);
  }

  /// Waits for the process and returns its wait status. The pipes are not
  /// drained: only the interrupt handler can end the process. One that is
  /// still there after a generous while is killed, and reported as killed.
  int Wait() {
    // Polls every millisecond for up to 60 seconds. After that, SIGKILL and a blocking wait make
    // the status report a signal, so the tests' WIFEXITED checks fail.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(1000);
    }
    return status;
  }

  pid_t pid() const { return pid_; }
  int master() const { return master_; }

 private:
  static void Fill(int fd) {
    // Non-blocking writes stop at EAGAIN instead of hanging the test. First 4096-byte chunks are
    // written, then single bytes, until not even one byte fits.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (write(fd, "x", 1) > 0) {
    }
    // O_NONBLOCK belongs to the open file description that the child shares. It must be cleared,
    // or the tool's write would fail with EAGAIN instead of blocking.
    fcntl(fd, F_SETFL, 0);
  }

  // Whether the tool (not the child before its execve) catches SIGINT and
  // SIGTERM ("SigCgt" in /proc/<pid>/status).
  bool CatchesInterrupts() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // In SigCgt, bit n-1 stands for signal n. With SIGINT 2 and SIGTERM 15 on Linux, the mask is
    // 0x2 | 0x4000 = 0x4002.
    const std::uint64_t wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    // The kernel truncates Name to 15 characters, so the binary's file name is cut the same way.
    // Before execve the child carries the test binary's name, so a match shows that the mask
    // belongs to the tool.
    const std::string name = "Name:\t" + std::filesystem::path(test::TembraBinary()).filename().string().substr(0, 15);
    bool executed = false;
    for (std::string line; std::getline(status, line);) {
      // Name precedes SigCgt in the status file, so executed is already set when the mask is read.
      if (line.rfind("Name:", 0) == 0) executed = line == name;
      if (line.rfind("SigCgt:", 0) == 0) {
        // substr(7) skips "SigCgt:", and stoull skips the tab and parses the hex mask.
        return executed && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted;
      }
    }
    // False also when the file could not be opened or has no SigCgt line, so the constructor keeps
    // polling.
    return false;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_early_ = false;
  int early_status_ = 0;
  // The read ends stay open for the object's whole life. With them closed, the tool's writes would
  // fail with EPIPE or raise SIGPIPE instead of blocking.
  std::vector<int> read_fds_;
};

// --help writes its page to stdout, which is the full pipe, so the tool is blocked there when
// SIGTERM arrives. The handler must exit with 128 + 15 = 143.
TEST_F(CliTest, SigtermEndsWithCode143) {
  BlockedTembra tembra({"--help"}, Env(), /*terminal=*/false);
  ASSERT_TRUE(tembra.started());
  ASSERT_EQ(kill(tembra.pid(), SIGTERM), 0);
  const int status = tembra.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the handler";
  EXPECT_EQ(WEXITSTATUS(status), 143);
}

// Same blocked --help run. SIGINT must end it with 128 + 2 = 130.
TEST_F(CliTest, SigintEndsWithCode130) {
  BlockedTembra tembra({"--help"}, Env(), /*terminal=*/false);
  ASSERT_TRUE(tembra.started());
  ASSERT_EQ(kill(tembra.pid(), SIGINT), 0);
  const int status = tembra.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

TEST_F(CliTest, CtrlCOnTheTerminalEndsWithCode130) {
  // The error report goes to the full pipe on standard error and blocks.
  BlockedTembra tembra({"foo"}, Env(), /*terminal=*/true);
  ASSERT_TRUE(tembra.started());
  // Writes the byte 0x03 to the master. The terminal's line handling turns it into SIGINT for the
  // tool, which must exit with 130 through its handler.
  ASSERT_EQ(write(tembra.master(), "\x03", 1), 1);
  const int status = tembra.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

}  // namespace
