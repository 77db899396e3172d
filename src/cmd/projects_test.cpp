/*
 * Tests the projects commands against a fake engine served by test::EngineWorld. They check the
 * styled console output, the requests the engine recorded, container statuses afterwards and
 * elapsed time. StateOf is tested as a pure function. The ProjectsTest fixture seeds projects by
 * writing a compose-style flow to the fake engine and setting each container's status, and Sent
 * reads back request targets by method. Fixture runtimes zero the waits so that most tests are
 * fast; ProjectsTimingTest omits them to measure the real waits, and the last test reaches the
 * bodies through Execute and the command table.
 */
#include "cmd/projects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/root.h"
#include "support/engine_world.h"
#include "support/screen.h"

namespace cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Upper bound given to WaitForNoSockets for the engine to see every socket closed after an action
// returns.
constexpr auto kPatience = 10s;

// Builds a project in memory only, with one container per status in order, so StateOf can be
// checked without the engine.
service::Project WithStatuses(std::vector<std::string> statuses) {
  service::Project project{.Name = "p"};
  for (auto& status : statuses) project.Containers.push_back({.Status = std::move(status)});
  return project;
}

// Covers the row-order rule: {dead, destroyed} gives DESTROYED because the destroyed row is
// checked first. The last case shows matching is exact and case-sensitive, since "Running",
// "exited" and the empty string match no row.
TEST(StateOfTest, TheFirstRowThatAnyContainerMatchesGivesTheWordAndColour) {
  const struct {
    std::vector<std::string> statuses;
    std::string word;
    console::Style style;
  } cases[] = {
      {{"running", "paused"}, "RUNNING", console::Style::kBrightGreen},
      {{"running", "dead"}, "DEAD", console::Style::kBrightRed},
      {{"created", "running", "destroyed"}, "DESTROYED", console::Style::kBrightBlack},
      {{"paused", "created"}, "PAUSED", console::Style::kBrightYellow},
      {{"created", "exited"}, "CREATED", console::Style::kBrightCyan},
      {{"dead", "destroyed"}, "DESTROYED", console::Style::kBrightBlack},
      {{}, "UNKNOWN", console::Style::kPlain},
      {{"exited", "Running", ""}, "UNKNOWN", console::Style::kPlain},
  };
  for (const auto& c : cases) {
    const ProjectState state = StateOf(WithStatuses(c.statuses));
    EXPECT_EQ(state.word, c.word) << ::testing::PrintToString(c.statuses);
    EXPECT_EQ(state.style, c.style) << ::testing::PrintToString(c.statuses);
  }
}

class ProjectsTest : public ::testing::Test {
 protected:
  // Defaults to a running fake engine; ProjectsEngineDownTest passes engine = false to test the
  // failure paths.
  explicit ProjectsTest(test::EngineWorld::Options options = {}) : world_(std::move(options)) {}

  // A project "<name>" with one container per status, in that order.
  void AddProject(const std::string& name, const std::vector<std::string>& statuses) {
    // Service i gets image img-i:1, and its container is looked up below as <name>-s<i>-1, the
    // naming the later assertions also rely on.
    std::string flow = "name: " + name + "\nservices:\n";
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      flow += "  s" + std::to_string(i) + ":\n    image: img-" + std::to_string(i) + ":1\n";
    }
    // A flow needs at least one service, so an empty status list adds one with scale 0, giving a
    // project with no containers that StateOf reads as UNKNOWN.
    if (statuses.empty()) flow += "  none:\n    image: img:1\n    scale: 0\n";
    // A failing ASSERT inside this void helper only leaves the helper, not the calling test.
    ASSERT_TRUE(std::holds_alternative<fake::Engine::Project>(world_.engine().AddProject(flow))) << flow;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      ASSERT_TRUE(world_.engine().SetContainerStatus(name + "-s" + std::to_string(i) + "-1", statuses[i]));
    }
  }
  // Returns the targets of every recorded request with this method in the order they were
  // recorded, so tests can compare exact sequences.
  std::vector<std::string> Sent(const std::string& method) {
    std::vector<std::string> targets;
    for (const auto& r : world_.engine().Requests()) {
      if (r.method == method) targets.push_back(r.target);
    }
    return targets;
  }

  test::EngineWorld world_;
  test::Screen screen_{/*color=*/true};
  test::SyncStream& out_ = screen_.out;
  // Colour is on so the styled output can be checked. The last argument zeroes the waits, so no
  // action sleeps; ProjectsTimingTest leaves it out.
  const Runtime runtime_{core::Context::Background(),
                         screen_.terminal,
                         world_.world(),
                         {.minimum_step = {}, .skipped_pause = {}},
                         {{}, {}}};
};

// web reads RUNNING, old reads DESTROYED and is hidden without --all, and bare has no containers
// and reads UNKNOWN. A second listing with All shows old.
TEST_F(ProjectsTest, ListsEachProjectWithItsColouredStateInTheEnginesOrder) {
  AddProject("web", {"running", "paused"});
  AddProject("old", {"running", "destroyed"});
  AddProject("bare", {});
  ProjectsOptions options;
  ASSERT_TRUE(listOfProjects(runtime_, options).ok()) << out_.str();
  const std::string shown = out_.str();
  EXPECT_THAT(shown, HasSubstr("\x1b[34;1mConnect\x1b[0m \x1b[34m1/2\x1b[0m\n"));
  EXPECT_THAT(shown, HasSubstr("\x1b[97;1mStatus\x1b[0m \x1b[97m\x1b[92mRUNNING\x1b[0m\x1b[0m\n"));
  EXPECT_THAT(shown, HasSubstr("\x1b[97;1mImages\x1b[0m \x1b[97mimg-0:1, img-1:1\x1b[0m\n"));
  EXPECT_THAT(shown, HasSubstr("\x1b[97;1mContainers\x1b[0m \x1b[97mweb-s0-1, web-s1-1\x1b[0m\n"));
  EXPECT_THAT(shown, HasSubstr("\x1b[97;1mStatus\x1b[0m \x1b[97mUNKNOWN\x1b[0m\n"));
  EXPECT_THAT(shown, Not(HasSubstr("old"))) << "destroyed projects only with --all";
  // Comparing the positions of the two names checks that the engine's order is kept in the output.
  EXPECT_LT(shown.find("mweb\x1b"), shown.find("mbare\x1b"));

  out_.Clear();
  options.All = true;
  ASSERT_TRUE(listOfProjects(runtime_, options).ok());
  EXPECT_THAT(out_.str(), HasSubstr("\x1b[97mold\x1b[0m\n"));
  EXPECT_THAT(out_.str(), HasSubstr("\x1b[97m\x1b[90mDESTROYED\x1b[0m\x1b[0m\n"));
  // Two listings make exactly two GET requests and nothing else.
  EXPECT_TRUE(Sent("GET").size() == 2u) << "the socket is never dialled";
}

// A right-to-left override in a project's name would show another name on a
// terminal that lays out bidirectional text: it is shown by its code point.
TEST_F(ProjectsTest, ABidirectionalControlInANameIsShownNotObeyed) {
  AddProject(
      "ab\xe2\x80\xae"
      "cd",
      {"running"});
  ProjectsOptions options;
  ASSERT_TRUE(listOfProjects(runtime_, options).ok()) << out_.str();
  EXPECT_THAT(out_.str(), HasSubstr("\x1b[97;1mName\x1b[0m \x1b[97mab<U+202E>cd\x1b[0m\n"));
  EXPECT_THAT(out_.str(), HasSubstr("\x1b[97mab<U+202E>cd-s0-1\x1b[0m\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("\xe2\x80\xae")));
}

// Both an empty engine and one holding only a destroyed project give the single message line
// without --all.
TEST_F(ProjectsTest, NothingToListSaysSoInOneLine) {
  ProjectsOptions options;
  ASSERT_TRUE(listOfProjects(runtime_, options).ok());
  EXPECT_THAT(out_.str(), HasSubstr("\x1b[97m- \x1b[0m\x1b[97;1mMessage\x1b[0m \x1b[97mNo projects found\x1b[0m\n"));

  AddProject("gone", {"destroyed"});
  out_.Clear();
  ASSERT_TRUE(listOfProjects(runtime_, options).ok());
  EXPECT_THAT(out_.str(), HasSubstr("No projects found"));
}

// The fake engine turns the created container running on start and paused on stop. The two PUTs
// arrive in that order, and afterwards no socket stays open.
TEST_F(ProjectsTest, StartAndStopFollowTheEngineAndDisconnect) {
  AddProject("web", {"created"});
  StartProjectOptions start{.Name = "web"};
  ASSERT_TRUE(startProject(runtime_, start).ok()) << out_.str();
  EXPECT_EQ(world_.engine().GetContainer("web-s0-1")->status, "running");
  const std::string shown = out_.str();
  EXPECT_THAT(shown, HasSubstr("Connect\x1b[0m \x1b[34m1/2"));
  EXPECT_THAT(shown, HasSubstr("Start\x1b[0m \x1b[34m2/2"));
  EXPECT_THAT(shown, Not(HasSubstr("Output"))) << "no Output section";

  StopProjectOptions stop{.Name = "web"};
  ASSERT_TRUE(stopProject(runtime_, stop).ok());
  EXPECT_EQ(world_.engine().GetContainer("web-s0-1")->status, "paused");
  EXPECT_THAT(out_.str(), HasSubstr("Stop\x1b[0m \x1b[34m2/2"));
  EXPECT_EQ(Sent("PUT"), (std::vector<std::string>{"/projects/web/start/", "/projects/web/stop/"}));
  EXPECT_TRUE(world_.engine().WaitForNoSockets(kPatience));
}

// Each reply is set for both start and stop; an empty hint marks success. A 404 with a JSON body
// gives the code joined to the engine's message. A 404 with an empty body carries only the
// transport hint, so its error text is left unchecked.
TEST_F(ProjectsTest, RepliesAreJudgedAsTheEngineClientJudgesThem) {
  const struct {
    int status;
    std::string body;
    std::string error;  // empty: success
    std::string hint;
  } cases[] = {
      {204, "", "", ""},
      {200, "", "", ""},
      {304, "", "Unknown error", "Please check the error message and try again"},
      {404, R"({"statusCode":404,"message":"project x not found"})", "404 project x not found",
       "Please check the error message and try again"},
      {404, "", "", "Please ensure that the tembra api is running"},
  };
  for (const auto& c : cases) {
    for (const char* action : {"start", "stop"}) {
      world_.engine().SetReply("PUT", std::string("/projects/x/") + action + "/",
                               {.status = c.status, .body = c.body, .headers = {}});
      const core::Status status = std::string(action) == "start"
                                      ? [&] { StartProjectOptions o{.Name = "x"}; return startProject(runtime_, o); }()
                                      : [&] { StopProjectOptions o{.Name = "x"}; return stopProject(runtime_, o); }();
      const std::string what = std::string(action) + " answered " + std::to_string(c.status);
      if (c.hint.empty()) {
        EXPECT_TRUE(status.ok()) << what << ": " << status.error();
        continue;
      }
      if (!c.error.empty()) {
        EXPECT_EQ(status.error(), c.error) << what;
      }
      EXPECT_FALSE(status.ok()) << what;
      EXPECT_EQ(status.hints(), core::Hints{c.hint}) << what;
    }
  }
}

// b is no project, so the engine refuses it with 404. a has already been destroyed, and c stays
// running because its name is never sent.
TEST_F(ProjectsTest, TerminateStopsAtTheFirstRefusedName) {
  AddProject("a", {"running"});
  AddProject("c", {"running"});
  TerminateProjectOptions options{.Names = {"a", "b", "c"}};
  const core::Status status = terminateProject(runtime_, options);
  EXPECT_EQ(status.error(), "404 project b not found");
  EXPECT_EQ(status.hints(), core::Hints{"Please check the error message and try again"});
  EXPECT_EQ(Sent("DELETE"), (std::vector<std::string>{"/projects/a/", "/projects/b/"}));
  EXPECT_EQ(world_.engine().GetContainer("a-s0-1")->status, "destroyed");
  EXPECT_EQ(world_.engine().GetContainer("c-s0-1")->status, "running");
  EXPECT_THAT(out_.str(), HasSubstr("Terminate\x1b[0m \x1b[34m2/2"));
  EXPECT_TRUE(world_.engine().WaitForNoSockets(kPatience));
}

TEST_F(ProjectsTest, NamesAreSentAsOnePathSegment) {
  TerminateProjectOptions options{.Names = {"a/b", ".."}};
  // The reply pattern matches any single path segment. Both names must arrive percent-encoded,
  // slash and dots included, so neither splits the path nor climbs it.
  world_.engine().SetReply("DELETE", "/projects/[^/]+/", {.status = 204, .body = "", .headers = {}});
  ASSERT_TRUE(terminateProject(runtime_, options).ok());
  EXPECT_EQ(Sent("DELETE"), (std::vector<std::string>{"/projects/a%2Fb/", "/projects/%2E%2E/"}));
}

TEST_F(ProjectsTest, AnEngineThatIsDownFailsInTheFirstStep) {
  // With sockets refused, the Connect task fails at its Api step, so no PUT request is ever sent.
  world_.engine().RefuseSockets(503);
  StartProjectOptions start{.Name = "web"};
  const core::Status started = startProject(runtime_, start);
  EXPECT_EQ(started.hints(), core::Hints{"Please ensure that the tembra api is running"});
  EXPECT_THAT(out_.str(), HasSubstr("\x1b[31m- Api [FAILED]\x1b[0m"));
  EXPECT_TRUE(Sent("PUT").empty());
}

class ProjectsEngineDownTest : public ProjectsTest {
 protected:
  ProjectsEngineDownTest() : ProjectsTest({.engine = false}) {}
};

// Without an engine, listing fails inside its Projects step because it has no connect step, and
// terminate ends with the same transport hint.
TEST_F(ProjectsEngineDownTest, ListingFailsInStepProjectsWithTheTransportError) {
  ProjectsOptions options;
  const core::Status status = listOfProjects(runtime_, options);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure that the tembra api is running"});
  EXPECT_THAT(out_.str(), HasSubstr("Projects"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Output")));
  TerminateProjectOptions terminate{.Names = {"a"}};
  EXPECT_EQ(terminateProject(runtime_, terminate).hints(), core::Hints{"Please ensure that the tembra api is running"});
}

// The waits of the product: 1 second after each terminated project and one
// more at the end, 2 seconds after a start or stop.
class ProjectsTimingTest : public ProjectsTest {
 protected:
  const Runtime real_{
      core::Context::Background(), screen_.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}};
};

// With after_terminate at 2s, a succeeds and one wait follows, then b's refusal returns at once.
// The 3800ms bound sits below the 4s that a second wait would reach.
TEST_F(ProjectsTimingTest, TerminateWaitsAfterTheFirstSuccessThenFailsOnTheSecond) {
  AddProject("a", {"running"});
  AddProject("c", {"running"});
  TerminateProjectOptions options{.Names = {"a", "b", "c"}};
  // A wait long beside the requests, so that one wait and two lie far apart
  // even on a loaded machine.
  Runtime runtime{real_};
  runtime.waits.after_terminate = 2s;
  const auto begin = std::chrono::steady_clock::now();
  const core::Status status = terminateProject(runtime, options);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_FALSE(status.ok());
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 3800ms) << "no wait after the refusal, nor the closing one";
}

TEST_F(ProjectsTimingTest, StartWaitsTwoSecondsForTrailingEvents) {
  AddProject("web", {"created"});
  StartProjectOptions options{.Name = "web"};
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(startProject(real_, options).ok());
  // The real after_request wait alone makes a successful start take at least 2s.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2s);
}

// The command table reaches these bodies under their aliases.
TEST_F(ProjectsTest, AliasesRunTheProjectCommands) {
  AddProject("web", {"running"});
  for (const char* alias : {"p", "prj", "project", "projects"}) {
    out_.Clear();
    EXPECT_EQ(Execute({alias, "--no-color"}, core::Context::Background(), screen_.terminal, world_.world()), 0)
        << alias;
    EXPECT_THAT(out_.str(), HasSubstr("Name web\n")) << alias;
  }
  for (const char* alias : {"terminate", "rm", "remove", "delete", "del"}) {
    screen_.err.Clear();
    EXPECT_EQ(
        Execute({"projects", alias, "ghost", "web"}, core::Context::Background(), screen_.terminal, world_.world()), 1);
    EXPECT_THAT(screen_.err.str(), HasSubstr("404 project ghost not found")) << alias;
  }
  EXPECT_EQ(Sent("DELETE"), std::vector<std::string>(5, "/projects/ghost/")) << "web is never sent";
  EXPECT_EQ(Execute({"projects", "web"}, core::Context::Background(), screen_.terminal, world_.world()), 1);
}

}  // namespace
}  // namespace cmd
