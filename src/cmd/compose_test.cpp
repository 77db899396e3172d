/*
 * Tests compose at three levels. MakeComposeOptions is checked as a pure function of arguments,
 * variables, directories and owner. Full runs against the fake flow platform check the requests
 * sent, the file written, its mode and owner, and the task lines on screen. Root-only cases put
 * links and second names in directories the app user owns, and fault cases show that a failed
 * fetch leaves the disk unchanged.
 */
#include "cmd/compose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "cmd/flows.h"
#include "cmd/login.h"
#include "cmd/root.h"
#include "config/config.h"
#include "support/flow_command_test.h"
#include "support/flow_world.h"
#include "support/screen.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using Json = nlohmann::json;

// Only strings for the pure path tests; nothing at these paths is created.
constexpr char kConfigDir[] = "/home/u/.korvan";
constexpr char kWorkingDir[] = "/work/here";

// The signed-in owner: short identifiers are relative to it.
const tembra::FlowOwner kOwner{.user_id = "u1", .name_space = "acme"};

// id defaults to the long form of "demo" for kOwner, and a case sets it only when the typed
// identifier differs.
struct PathCase {
  std::vector<std::string> args;
  std::string working_dir;
  std::string path;
  std::string id = "u1@demo";
};

// Prints each argument quoted, so a failing case names its exact arguments.
void PrintTo(const PathCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << " '" << arg << "'";
}

class ComposePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ComposePathTest, SettlesPath) {
  const auto options = MakeComposeOptions(GetParam().args, {}, kConfigDir, GetParam().working_dir, kOwner);
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->Id, GetParam().id);
  EXPECT_EQ(options->Path, GetParam().path);
}

// "bob@demo" gains the namespace and becomes "acme@bob@demo". Only the last element counts for the
// extension, so "v1.2/out" still gets ".yaml". A backslash is no separator here, so "dir.d\out"
// gets ".yaml" too. ".hidden" already holds a dot and is kept as is.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ComposePathTest,
    ::testing::Values(
        // One argument, or three and more: the default under the configuration
        // directory, named after the long identifier.
        PathCase{{"demo"}, kWorkingDir, "/home/u/.korvan/flows/u1@demo.yaml"},
        PathCase{{"bob@demo"}, kWorkingDir, "/home/u/.korvan/flows/acme@bob@demo.yaml", "acme@bob@demo"},
        PathCase{{"ns@bob@demo"}, kWorkingDir, "/home/u/.korvan/flows/ns@bob@demo.yaml", "ns@bob@demo"},
        PathCase{{"demo", "a", "b"}, kWorkingDir, "/home/u/.korvan/flows/u1@demo.yaml"},
        // Two: the second, made absolute against the working directory.
        PathCase{{"demo", "demo.yaml"}, kWorkingDir, "/work/here/demo.yaml"},
        PathCase{{"demo", "out"}, kWorkingDir, "/work/here/out.yaml"},
        PathCase{{"demo", "out.json"}, kWorkingDir, "/work/here/out.json"},
        PathCase{{"demo", "build/"}, kWorkingDir, "/work/here/build/u1@demo.yaml"},
        PathCase{{"demo", "./a/../b/./c"}, kWorkingDir, "/work/here/b/c.yaml"},
        PathCase{{"demo", "/tmp/x.yml"}, kWorkingDir, "/tmp/x.yml"},
        PathCase{{"demo", "/tmp//flows/"}, kWorkingDir, "/tmp/flows/u1@demo.yaml"},
        PathCase{{"demo", "v1.2/out"}, kWorkingDir, "/work/here/v1.2/out.yaml"},
        PathCase{{"demo", "dir.d\\out"}, kWorkingDir, "/work/here/dir.d\\out.yaml"},
        PathCase{{"demo", ".hidden"}, kWorkingDir, "/work/here/.hidden"},
        // Without a working directory the path goes under the configuration directory.
        PathCase{{"demo", "out"}, "", "/home/u/.korvan/flows/out.yaml"}));

// With an empty owner the long identifier is the typed one, and so is the file name.
TEST(ComposeOptionsTest, WithoutUserTheNameStaysAsTyped) {
  const auto options = MakeComposeOptions({"demo"}, {}, kConfigDir, kWorkingDir, tembra::FlowOwner{});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->Id, "demo");
  EXPECT_EQ(options->Path, "/home/u/.korvan/flows/demo.yaml");
}

// Split on "=" drops "URL=a=b" (three parts) and "PORT" (one part). "EMPTY=" keeps an empty value,
// and the later "PORT=9090" replaces 8080. Template stays empty because only compose's fetch fills
// it.
TEST(ComposeOptionsTest, VariablesNeedExactlyOneEqualsSign) {
  const auto options = MakeComposeOptions({"demo"}, {"PORT=8080", "HOST=db", "URL=a=b", "PORT", "EMPTY=", "PORT=9090"},
                                          kConfigDir, kWorkingDir, kOwner);
  ASSERT_TRUE(options.ok());
  EXPECT_THAT(options->Variables, ElementsAre(Pair("EMPTY", ""), Pair("HOST", "db"), Pair("PORT", "9090")));
  EXPECT_THAT(options->Template, IsEmpty());
}

// The user's id comes from the flow platform's sign-in reply, and the flow
// id often from a search it answered: a file named after them stays one
// element of the path, in the directory meant for it.
TEST(ComposeOptionsTest, AFileNamedAfterTheIdentifierMustBeOneElementOfThePath) {
  // Error texts quote the name: a NUL shows as \x00 and a backslash doubled. "..demo" passes
  // because it is still one element, and a second argument "out.yaml" passes because the file is
  // no longer named after the id.
  const struct {
    std::string user_id;
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {"../../../x", {"demo"}, R"(Cannot save the flow under the file name "../../../x@demo.yaml")"},
      {"a/b", {"demo", "build/"}, R"(Cannot save the flow under the file name "a/b@demo.yaml")"},
      {"a\\b", {"demo"}, R"(Cannot save the flow under the file name "a\\b@demo.yaml")"},
      {std::string("a\0b", 3), {"demo"}, R"(Cannot save the flow under the file name "a\x00b@demo.yaml")"},
      {"", {"../etc/cron.d/x"}, R"(Cannot save the flow under the file name "../etc/cron.d/x.yaml")"},
      // A path given by the user is the user's.
      {"a/b", {"demo", "out.yaml"}, ""},
      {"u1", {"..demo"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_id + " " + ::testing::PrintToString(c.args));
    const auto options =
        MakeComposeOptions(c.args, {}, kConfigDir, kWorkingDir, tembra::FlowOwner{.user_id = c.user_id});
    if (c.error.empty()) {
      EXPECT_TRUE(options.ok()) << options.error();
      continue;
    }
    EXPECT_EQ(options.error(), c.error);
    // Every refusal carries the same hint to give the path explicitly.
    EXPECT_THAT(options.hints(), ElementsAre("Please give the path of the flow file as the second argument"));
  }
}

// compose in-process against the fake platform, with paths relative to a
// working directory of its own.
class ComposeTest : public test::FlowCommandTest {
 protected:
  // Settles options as the command does, with work_ as the working directory. It keeps them in
  // options_ so a test can read the settled Path after the run.
  core::Status Compose(const std::vector<std::string>& args, const std::vector<std::string>& variables = {},
                       const core::Context& ctx = core::Context::Background()) {
    auto options =
        MakeComposeOptions(args, variables, world_.store().ConfigDir(), work_.path(), SignedInOwner(world_.store()));
    if (!options.ok()) return options.status();
    options_ = *options;
    return compose(RuntimeWith(ctx), options_);
  }
  // Signs in with the fake world's account, then clears requests and screen so later checks see
  // only compose's traffic.
  void SignInAsAnn() {
    LoginOptions options{.Namespace = World::kNamespace, .Email = World::kEmail, .Password = World::kPassword};
    ASSERT_TRUE(login(RuntimeWith(), options).ok());
    world_.platform().ClearRequests();
    screen_.out.Clear();
  }
  // The variables of the one compose request sent.
  Json ComposedVariables() {
    // Expects exactly one compose request and returns a null Json when there is none, so the
    // caller's comparison fails instead of crashing.
    const auto sent = world_.platform().RequestsTo("POST", "/compose/");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Json() : Json::parse(sent.back().body)["variables"];
  }
  // When owned is true, both uid and gid must be 1000; when false, not both. Not running as root,
  // the check passes trivially.
  static void ExpectOwnedByTheAppUser(const std::string& path, bool owned = true) {
    if (::geteuid() != 0) return;  // only root gives files away
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid == 1000 && st.st_gid == 1000, owned) << path << " " << st.st_uid << ":" << st.st_gid;
  }
  // umask can only be read by setting it, so this sets 0, restores the old mask and returns it.
  static mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  // Top-level names in the working directory, used to show that no temporary file is left behind.
  std::set<std::string> WorkFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_.path())) names.insert(entry.path().filename());
    return names;
  }

  test::TempDir work_;
  ComposeOptions options_;
};

// Signed in, "demo" becomes "u1@demo". The fetched flow supplies PORT's default and its name for
// PROJECT_NAME, and the file mode is 0666 less the mask, so 0644 under mask 022.
TEST_F(ComposeTest, TheDefaultPathIsUnderFlowsNamedAfterTheLongIdentifier) {
  SignInAsAnn();
  const core::Status status = Compose({"demo"});
  ASSERT_TRUE(status.ok()) << status.error() << screen_.out.str();

  EXPECT_EQ(world_.platform().RequestsTo("GET", "/_/flows/u1@demo/").size(), 1u);
  const auto sent = world_.platform().RequestsTo("POST", "/compose/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"template", World::kOwnDemoTemplate},
                                             {"variables", {{"PORT", "8080"}, {"PROJECT_NAME", "My Demo"}}}}));

  const std::string path = world_.FlowsDir() + "/u1@demo.yaml";
  EXPECT_EQ(options_.Path, path);
  EXPECT_EQ(test::ReadFile(path), "project: My Demo\nport: 8080\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~Umask());
  ExpectOwnedByTheAppUser(path);
  ExpectOwnedByTheAppUser(world_.FlowsDir());

  const std::string out = screen_.out.str();
  // Tasks are numbered out of their total, and each step line ends with its result label.
  EXPECT_THAT(out, HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(out, HasSubstr("- Fetch [OK]"));
  EXPECT_THAT(out, HasSubstr("- Compose [OK]"));
  EXPECT_THAT(out, HasSubstr("Finish 2/2\n"));
  EXPECT_THAT(out, HasSubstr("- Save (" + path + ") [OK]"));
  // compose uses the task manager without an Output section.
  EXPECT_THAT(out, Not(HasSubstr("Output")));
}

// Not signed in, so the id stays "demo" and "build/" gives build/demo.yaml. The default flows
// directory is never made.
TEST_F(ComposeTest, PathArgumentsAreTakenInTheWorkingDirectory) {
  struct Case {
    std::vector<std::string> args;
    std::string file;  // under the working directory
  } cases[] = {
      {{"demo", "demo.yaml"}, "demo.yaml"},
      {{"demo", "out"}, "out.yaml"},
      {{"demo", "build/"}, "build/demo.yaml"},
      {{"demo", "a/b/"}, "a/b/demo.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(Compose(c.args).ok()) << screen_.err.str();
    EXPECT_EQ(test::ReadFile(work_ / c.file), "project: Demo\nport: 80\nhost: localhost\n");
  }
  EXPECT_FALSE(std::filesystem::exists(world_.FlowsDir()));
  // Only the last directory made is given away, never the working one.
  ExpectOwnedByTheAppUser(work_ / "build");
  ExpectOwnedByTheAppUser(work_ / "a/b");
  // "a" is made only as a missing parent of "a/b", so it keeps root's ownership.
  ExpectOwnedByTheAppUser(work_ / "a", false);
  ExpectOwnedByTheAppUser(work_.path(), false);
}

// Any count but two ignores the extra words and writes under the flows directory.
TEST_F(ComposeTest, ThreeArgumentsKeepTheDefaultPath) {
  ASSERT_TRUE(Compose({"demo", "a", "b"}).ok());
  EXPECT_TRUE(std::filesystem::exists(world_.FlowsDir() + "/demo.yaml"));
  EXPECT_THAT(WorkFiles(), IsEmpty());
}

// EXTRA is dropped because the flow does not declare it, and HOST gets its declared default.
TEST_F(ComposeTest, VariablesAreSettledAgainstWhatTheFlowDeclares) {
  ASSERT_TRUE(Compose({"demo"}, {"PORT=8080", "EXTRA=1"}).ok());
  EXPECT_EQ(ComposedVariables(), (Json{{"HOST", "localhost"}, {"PORT", "8080"}, {"PROJECT_NAME", "Demo"}}));
  EXPECT_EQ(test::ReadFile(world_.FlowsDir() + "/demo.yaml"), "project: Demo\nport: 8080\nhost: localhost\n");
}

// "named" declares PROJECT_NAME with default "x", so an entry can replace it. "demo" does not
// declare it, so its entry is dropped and the flow's name fills it.
TEST_F(ComposeTest, ProjectNameComesFromTheEntryOnlyWhenTheFlowDeclaresIt) {
  world_.platform().AddPublicFlow(
      fake::FlowPlatform::MakeFlow({.id = "named",
                                    .name = "Named",
                                    .template_text = "name: ${PROJECT_NAME}\n",
                                    .variables = {{"PROJECT_NAME", {{"label", "Project"}, {"value", "x"}}}}}));
  struct Case {
    std::string id;
    std::vector<std::string> entries;
    std::string project_name;
  } cases[] = {
      {"named", {}, "x"},
      {"named", {"PROJECT_NAME=y"}, "y"},
      {"demo", {"PROJECT_NAME=z"}, "Demo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + ::testing::PrintToString(c.entries));
    // Cleared per case so ComposedVariables finds the one request of this run.
    world_.platform().ClearRequests();
    ASSERT_TRUE(Compose({c.id}, c.entries).ok());
    EXPECT_EQ(ComposedVariables()["PROJECT_NAME"], c.project_name);
  }
}

// Runs through Execute, so -v values are split on commas with quotes respected: "HOST=a,b" stays
// one entry. "URL=a=b" and a bare "PORT" are dropped, and "out" gains ".yaml".
TEST_F(ComposeTest, VariableEntriesAreCommaSeparatedWithQuotes) {
  const int code =
      Execute({"compose", "demo", work_ / "out", "-v", "PORT=8080,\"HOST=a,b\"", "--variable", "URL=a=b", "-v", "PORT"},
              core::Context::Background(), screen_.terminal, world_.world());
  ASSERT_EQ(code, 0) << screen_.err.str();
  EXPECT_EQ(ComposedVariables(), (Json{{"HOST", "a,b"}, {"PORT", "8080"}, {"PROJECT_NAME", "Demo"}}));
  EXPECT_EQ(test::ReadFile(work_ / "out.yaml"), "project: Demo\nport: 8080\nhost: a,b\n");
}

// The old content is longer than the new, so a partial overwrite would leave a tail. Mode 0640
// must survive, and only out.yaml may remain.
TEST_F(ComposeTest, SavingOverAFileReplacesItsContentAndKeepsItsPermissions) {
  test::WriteFile(work_ / "out.yaml", "an older flow, longer than the new one\n# and more\n");
  ASSERT_EQ(::chmod((work_ / "out.yaml").c_str(), 0640), 0);
  ASSERT_TRUE(Compose({"demo", "out.yaml"}).ok());
  EXPECT_EQ(test::ReadFile(work_ / "out.yaml"), "project: Demo\nport: 80\nhost: localhost\n");
  struct stat st {};
  ASSERT_EQ(::stat((work_ / "out.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"out.yaml"}) << "no temporary file stays";
}

// A 200 reply with an empty body still produces the file, with no content.
TEST_F(ComposeTest, AnEmptyComposedFlowIsSavedEmpty) {
  world_.platform().Handle("POST", "/compose/",
                           [](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Send(200, ""); });
  ASSERT_TRUE(Compose({"demo", "out"}).ok());
  EXPECT_TRUE(std::filesystem::exists(work_ / "out.yaml"));
  EXPECT_EQ(test::ReadFile(work_ / "out.yaml"), "");
}

// A 400 reply fails the Compose step with "<code> <message>" and its hint. Finish never starts, so
// the old file stays.
TEST_F(ComposeTest, ARefusedComposeWritesNothing) {
  test::WriteFile(work_ / "out.yaml", "old\n");
  world_.platform().Handle("POST", "/compose/", [](const fake::HttpRequest&, fake::ResponseWriter& w) {
    w.SendJson(400, {{"statusCode", 400}, {"message", "variable PORT is not a number"}});
  });
  const core::Status status = Compose({"demo", "out.yaml"});
  EXPECT_EQ(status.error(), "400 variable PORT is not a number");
  EXPECT_THAT(status.hints(), ElementsAre("Please check the variables and try again"));
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Compose [FAILED]"));
  EXPECT_THAT(screen_.out.str(), Not(HasSubstr("Finish")));
  EXPECT_EQ(test::ReadFile(work_ / "out.yaml"), "old\n");
}

// file.txt is a regular file, so making file.txt/sub fails with mkdir's error, and nothing new
// appears.
TEST_F(ComposeTest, ADirectoryThatCannotBeMadeFailsWithItsHint) {
  test::WriteFile(work_ / "file.txt", "");
  const core::Status status = Compose({"demo", "file.txt/sub/out.yaml"});
  EXPECT_THAT(status.error(), ::testing::StartsWith("mkdir " + work_ / "file.txt/sub: "));
  EXPECT_THAT(status.hints(), ElementsAre("Plase ensure the directory exists"));
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Save [FAILED]"));
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"file.txt"});
}

// A directory already holds the target name, so opening it for writing fails.
TEST_F(ComposeTest, AFileThatCannotBeWrittenFailsWithItsHint) {
  std::filesystem::create_directory(work_ / "taken.yaml");
  const core::Status status = Compose({"demo", "taken.yaml"});
  EXPECT_EQ(status.error(), "open " + work_ / "taken.yaml" + ": is a directory");
  EXPECT_THAT(status.hints(), ElementsAre("Plase ensure the file is not in use and try again"));
  EXPECT_THAT(screen_.out.str(), HasSubstr("- Save [FAILED]"));
}

// The user id from sign-in holds "../", so the options are refused before the fetch: no request is
// sent and no directory is made.
TEST_F(ComposeTest, AUserIdThatWouldLeadTheFileElsewhereIsRefusedBeforeAnyRequest) {
  world_.platform().AddUser({.id = "../../../evil",
                             .name_space = World::kNamespace,
                             .email = "eve@example.com",
                             .password = "pw",
                             .token = "tok-eve"});
  ASSERT_EQ(Execute({"login", "-n", World::kNamespace, "-e", "eve@example.com", "-p", "pw"},
                    core::Context::Background(), screen_.terminal, world_.world()),
            0)
      << screen_.err.str();
  world_.platform().ClearRequests();
  screen_.err.Clear();
  EXPECT_EQ(Execute({"compose", "demo"}, core::Context::Background(), screen_.terminal, world_.world()), 1);
  EXPECT_THAT(screen_.err.str(), HasSubstr("Cannot save the flow under the file name \"../../../evil@demo.yaml\""));
  EXPECT_THAT(world_.platform().Requests(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(world_.FlowsDir()));
}

// As root, the configuration directory and the flows directory in it belong
// to the app user, who may plant links and second names there. Root never
// writes, nor gives away, what they lead to.
class ComposeAsRootTest : public ComposeTest {
 protected:
  // Skips unless root. Sets up a root-owned file outside the config tree, and a flows directory
  // owned by uid and gid 1000 to stand for the app user's.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root writes into the app user's directory";
    test::WriteFile(victim_, "root:x:0:0::/root:/bin/sh\n");
    ASSERT_EQ(::chmod(victim_.c_str(), 0644), 0);
    std::filesystem::create_directory(world_.FlowsDir());
    ASSERT_EQ(::chown(world_.FlowsDir().c_str(), 1000, 1000), 0);
  }
  // Checks content, owner 0:0 and mode, including the setuid, setgid and sticky bits.
  void ExpectVictimUntouched() {
    EXPECT_EQ(test::ReadFile(victim_), "root:x:0:0::/root:/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::stat(victim_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  test::TempDir elsewhere_;  // root's
  const std::string victim_ = elsewhere_ / "passwd";
};

// For a symbolic link and then a hard link at the target name, the name is replaced by a new
// regular file. The linked file keeps its content, owner and mode.
TEST_F(ComposeAsRootTest, ALinkOrSecondNameAtTheFlowFileIsReplacedNotFollowed) {
  const std::string path = world_.FlowsDir() + "/demo.yaml";
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "second name" : "symbolic link");
    std::filesystem::remove(path);
    ASSERT_EQ(hard ? ::link(victim_.c_str(), path.c_str()) : ::symlink(victim_.c_str(), path.c_str()), 0);
    const core::Status status = Compose({"demo"});
    ASSERT_TRUE(status.ok()) << status.error();
    ExpectVictimUntouched();
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::ReadFile(path), "project: Demo\nport: 80\nhost: localhost\n");
    ExpectOwnedByTheAppUser(path);
  }
}

// When the flows directory itself is a link to root's directory, opening it fails with the
// directory hint, and nothing lands in the link's target.
TEST_F(ComposeAsRootTest, AFlowsDirectoryThatIsALinkIsRefused) {
  std::filesystem::remove_all(world_.FlowsDir());
  ASSERT_EQ(::symlink(elsewhere_.path().c_str(), world_.FlowsDir().c_str()), 0);
  const core::Status status = Compose({"demo"});
  EXPECT_EQ(status.error(),
            "open " + world_.FlowsDir() + ": symbolic link in a directory another user controls, not followed");
  EXPECT_THAT(status.hints(), ElementsAre("Plase ensure the directory exists"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere_ / "demo.yaml"));
  ExpectVictimUntouched();
}

// A fetch that fails ends the run at "Fetch" and writes nothing: neither the
// default directory nor a file that was there before changes.
class ComposeFaultTest : public ComposeTest, public ::testing::WithParamInterface<test::FlowFault> {};

// Each fault is tried with the default path and with an explicit one. The 500 ms timeout bounds
// the slow fault, and neither path nor the old file may change.
TEST_P(ComposeFaultTest, WritesNothing) {
  SignInAsAnn();
  test::WriteFile(work_ / "out.yaml", "old\n");
  world_.Break(GetParam());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"demo"}, std::vector<std::string>{"demo", "out.yaml"}}) {
    const core::Status status = Compose(args, {}, core::Context::Background().WithTimeout(500ms));
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.hints(), ElementsAre("Please check the internet connection"));
    EXPECT_THAT(screen_.out.str(), HasSubstr("- Fetch [FAILED]"));
  }
  EXPECT_THAT(world_.platform().RequestsTo("POST", "/compose/"), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(world_.FlowsDir()));
  EXPECT_EQ(test::ReadFile(work_ / "out.yaml"), "old\n");
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"out.yaml"});
}

// Covers a platform that is down, one that is slow, a malformed variables field, an empty body and
// an oversized body.
INSTANTIATE_TEST_SUITE_P(Faults, ComposeFaultTest,
                         ::testing::Values(test::FlowFault::kDown, test::FlowFault::kSlow,
                                           test::FlowFault::kVariablesObject, test::FlowFault::kEmptyBody,
                                           test::FlowFault::kHugeBody));

}  // namespace
}  // namespace cmd
