/*
 * Tests run and ReadFlow against a fake engine in a temporary home, checking what the screen
 * shows, which HTTP requests and socket messages reach the engine, and which error text and hints
 * a failure carries. RunTest builds a Runtime whose step timings and waits are all zero, so a run
 * ends as soon as its last request is answered; RunFlow writes the flow into the home and runs it.
 * RunEventsTest slows the fake engine's events so that each one stays on a step's line long enough
 * to be printed. Other tests replace engine handlers in order to push events, stall the socket
 * handshake or cancel the context while the run is waiting.
 */
#include "cmd/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/engine_world.h"
#include "support/missing_crypto.h"
#include "support/screen.h"

namespace cmd {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One service named web with image nginx:1; the fake engine names its container demo-web-1, which
// later checks look for.
constexpr char kDemoFlow[] = "name: demo\nservices:\n  web:\n    image: nginx:1\n";
// Generous: only a hang fails it.
constexpr auto kPatience = 10s;

// The engine's JSON of a project the fake engine holds.
json ProjectJson(fake::Engine& engine, const fake::Engine::Project& project) {
  // Builds the reply a custom handler sends: services keyed by name with their image, and
  // containers with id, name and status.
  json services = json::object();
  for (const auto& [name, service] : project.services) services[name] = {{"image", service.image}};
  json containers = json::array();
  for (const auto& id : project.containers) {
    const auto container = engine.GetContainer(id);
    containers.push_back({{"id", id}, {"name", container->name}, {"status", container->status}});
  }
  return {{"name", project.name}, {"services", services}, {"containers", containers}};
}

// Wraps a payload in the same event/payload envelope that the watch subscription message uses.
json Event(const std::string& name, json payload) { return {{"event", name}, {"payload", std::move(payload)}}; }

class RunTest : public ::testing::Test {
 protected:
  // The options go to the fake engine world; RunEventsTest passes an event pause through here.
  explicit RunTest(test::EngineWorld::Options options = {}) : world_(std::move(options)) {}

  // Takes the options by value because run needs a non-const reference.
  core::Status Run(RunOptions options) { return run(runtime_, options); }
  core::Status RunFlow(const std::string& flow, RunOptions options = {}) {
    // Any Path passed in is replaced by the file just written.
    options.Path = world_.WriteHomeFile("flow.yaml", flow);
    return Run(options);
  }
  // Keeps the engine's recorded requests of one method, in the order they arrived.
  std::vector<fake::HttpRequest> ApiRequests(const std::string& method) {
    std::vector<fake::HttpRequest> out;
    for (const auto& r : world_.engine().Requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }

  test::EngineWorld world_;
  test::Screen screen_;
  test::SyncStream& out_ = screen_.out;
  // Neither steps nor trailing events are waited for: these tests check what
  // the steps do.
  core::Context ctx_ = core::Context::Background();
  // Zero minimum step time, zero skipped pause and zero waits after requests.
  const Runtime runtime_{ctx_, screen_.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}, {{}, {}}};
};

TEST_F(RunTest, CreatesAndStartsTheProjectAndPrintsItsLine) {
  const core::Status status = RunFlow(kDemoFlow);
  // The screen output is attached to the failure message to help diagnose it.
  ASSERT_TRUE(status.ok()) << status.error() << "\n" << out_.str();

  const std::string shown = out_.str();
  // Five numbered sections: the four tasks, then the Output section with the Create step's rows.
  for (const char* piece : {"Initiate 1/5\n", "- Flow [OK]", "Connect 2/5\n", "- Api [OK]", "Create 3/5\n",
                            "Start 4/5\n", "Output 5/5\n- Name demo\n  Images nginx:1\n  Containers demo-web-1\n"}) {
    EXPECT_THAT(shown, HasSubstr(piece));
  }
  const auto posts = ApiRequests("POST");
  ASSERT_EQ(posts.size(), 1u);
  // An empty profile still appears as "profile=" in the query.
  EXPECT_EQ(posts[0].target, "/projects/?profile=") << "the profile key is sent even when empty";
  EXPECT_EQ(posts[0].body, kDemoFlow) << "the flow goes out byte for byte";
  EXPECT_EQ(world_.engine().GetProject("demo")->content_type, "text/plain; charset=utf-8")
      << "the type sniffed from the flow";
  // The stored engine secret travels in the x-secret-key header.
  EXPECT_EQ(posts[0].Header("x-secret-key"), std::optional<std::string>(test::EngineWorld::kSecret));
  const auto puts = ApiRequests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/projects/demo/start/");
  EXPECT_EQ(world_.engine().GetContainer("demo-web-1")->status, "running");

  // One subscription per step that follows events; the socket is closed
  // when the command returns.
  const auto messages = world_.engine().SocketMessages();
  // Two subscriptions: one from the Create step's listener and one from the Start step's followed
  // request.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "{\"event\":\"watch\",\"payload\":\"*\"}\n"), 2);
  // The socket closes once run returns, because of DisconnectAtEnd.
  EXPECT_TRUE(world_.engine().WaitForNoSockets(kPatience));
}

TEST_F(RunTest, ProfileGoesInTheQueryAndAFlowOfOneNewlineIsSent) {
  // A single newline passes ReadFlow's empty check; the failure comes from the engine, after the
  // flow was posted.
  EXPECT_FALSE(RunFlow("\n", {.Profile = "dev/eu"}).ok()) << "the engine does not read it as a flow";
  const auto posts = ApiRequests("POST");
  ASSERT_EQ(posts.size(), 1u);
  // The slash in the profile is percent-encoded as %2F.
  EXPECT_EQ(posts[0].target, "/projects/?profile=dev%2Feu");
  EXPECT_EQ(posts[0].body, "\n");
}

TEST_F(RunTest, NoStartSkipsStartAndStillPrintsTheLine) {
  const core::Status status = RunFlow(kDemoFlow, {.NoStart = true});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_THAT(out_.str(), HasSubstr("Create 3/5\n"));
  // Output follows the skipped Start because its rows were added during Create.
  EXPECT_THAT(out_.str(), HasSubstr("Start 4/5 [SKIPPED]\nOutput 5/5\n- Name demo\n"));
  EXPECT_TRUE(ApiRequests("PUT").empty());
  // With no start request, the container stays in the created state.
  EXPECT_EQ(world_.engine().GetContainer("demo-web-1")->status, "created");
}

TEST_F(RunTest, AFlowThatCannotBeUsedFailsBeforeAnythingIsSent) {
  const std::string dir = world_.home() + "/flows";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string empty = world_.WriteHomeFile("empty.yaml", "");
  const std::string file = world_.WriteHomeFile("file.yaml", kDemoFlow);
  // Each case gives the path, the exact error and the single hint expected.
  const struct {
    std::string path;
    std::string error;
    std::string hint;
  } cases[] = {
      {world_.home() + "/missing.yaml", "stat " + world_.home() + "/missing.yaml: no such file or directory",
       "Please ensure the flow path is correct"},
      {file + "/x", "open " + file + "/x: not a directory", "Please ensure the flow path is correct"},
      {"", "stat : no such file or directory", "Please ensure the flow path is correct"},
      {dir, "Cannot read a directory as a flow", "Please check the flow path"},
      {empty, "Cannot read an empty flow", "Please check the flow content"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the FAILED and missing-Connect checks see only this run's output.
    out_.Clear();
    const core::Status status = Run({.Path = c.path});
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(status.hints(), core::Hints{c.hint});
    EXPECT_THAT(out_.str(), HasSubstr("- Flow [FAILED]"));
    EXPECT_THAT(out_.str(), Not(HasSubstr("Connect")));
  }
  // Across all five cases, not a single request reached the engine.
  EXPECT_TRUE(world_.engine().Requests().empty()) << "not even the socket was dialled";
}

// As root, the flows directory belongs to the app user, who may replace a
// flow file there with a link to a file only root may read. run never sends
// what the link leads to.
TEST_F(RunTest, AFlowFileIsNotReadThroughALinkTheAppUserPlanted) {
  // Only root can read inside a directory owned by another user here, so the test needs an
  // effective uid of 0.
  if (geteuid() != 0) GTEST_SKIP() << "only root reads in the app user's directory";
  const std::string dir = world_.home() + "/flows";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // Hands the directory to uid and gid 1000, making it a directory that a user other than root
  // controls.
  ASSERT_EQ(chown(dir.c_str(), 1000, 1000), 0);
  const std::string secret = world_.WriteHomeFile("shadow", "root:$6$secret:19000::::::\n");
  // The link inside that directory points at a file in the home.
  ASSERT_EQ(symlink(secret.c_str(), (dir + "/demo.yaml").c_str()), 0);
  const core::Status status = Run({.Path = dir + "/demo.yaml"});
  EXPECT_EQ(status.error(),
            "open " + dir + "/demo.yaml: symbolic link in a directory another user controls, not followed");
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure the flow path is correct"});
  EXPECT_TRUE(world_.engine().Requests().empty());
}

TEST_F(RunTest, ARelativePathIsReadFromTheCurrentDirectory) {
  world_.WriteHomeFile("here.yaml", kDemoFlow);
  // The working directory is restored before any ASSERT on the result, because a failed ASSERT
  // returns at once and would leave the process in the home for later tests.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(world_.home().c_str()), 0);
  auto flow = ReadFlow("here.yaml");
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_TRUE(flow.ok()) << flow.error();
  EXPECT_EQ(*flow, kDemoFlow);
}

// Without libcrypto the stored engine secret cannot be read: the run fails
// at once with the loader's error and its hint, instead of sending the
// ciphertext as the secret and failing at the engine.
TEST_F(RunTest, WithoutLibcryptoTheRunFailsBeforeAnyRequest) {
  // Replaces the world's secret store with one whose crypto loader fails as MissingCrypto does.
  world_.world().secrets = secret::StoredSecrets(test::MissingCrypto);
  RunOptions options{.Path = world_.WriteHomeFile("flow.yaml", kDemoFlow)};
  const core::Status status = run(runtime_, options);
  ASSERT_FALSE(status.ok());
  const auto missing = test::MissingCrypto();
  // The error and hints are compared with what a fresh MissingCrypto call gives.
  EXPECT_EQ(status.error(), missing.error());
  EXPECT_EQ(status.hints(), missing.hints());
  EXPECT_THAT(status.hints().front(), HasSubstr("libcrypto.so.3"));
  EXPECT_TRUE(world_.engine().Requests().empty()) << "not even the socket handshake";
  // Nothing is printed, because the secret is read before the task manager is created.
  EXPECT_EQ(out_.str(), "") << "no task was shown";
}

TEST_F(RunTest, ASocketThatCannotOpenStopsTheRunBeforeAnyRequest) {
  // The fake engine answers every socket upgrade with 503 and a JSON body.
  world_.engine().RefuseSockets(503, R"({"message":"busy"})");
  const core::Status status = RunFlow(kDemoFlow);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure that the tembra api is running"});
  EXPECT_THAT(out_.str(), HasSubstr("- Api [FAILED]"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Create")));
  // Every recorded request must be the realtime handshake, so no project request was made.
  for (const auto& r : world_.engine().Requests()) EXPECT_EQ(r.path, "/realtime/") << "only the handshake";
}

TEST_F(RunTest, AnEngineThatNeverAnswersTheSocketHandshakeStopsTheRunAtTheWorldsLimit) {
  // The handler holds the handshake for 60s without answering; the result of Sleep is ignored.
  world_.engine().HandleRaw("GET", "/realtime/?",
                            [](const fake::HttpRequest&, fake::ResponseWriter& w) { (void)w.Sleep(60s); });
  // With a 200ms limit on the handshake, the Api step should fail long before the 10s context
  // deadline.
  world_.world().endpoints.engine.socket.handshake_limit = 200ms;
  // A deadline only so that a run without the limit fails instead of hanging.
  const Runtime bounded{ctx_.WithTimeout(kPatience),
                        screen_.terminal,
                        world_.world(),
                        {.minimum_step = {}, .skipped_pause = {}},
                        {{}, {}}};
  RunOptions options;
  options.Path = world_.WriteHomeFile("flow.yaml", kDemoFlow);
  const auto start = std::chrono::steady_clock::now();
  const core::Status status = run(bounded, options);
  EXPECT_EQ(status.error(),
            "dial " + world_.world().endpoints.engine.socket.url + ": The socket was closed due to a timeout");
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure that the tembra api is running"});
  // Less than half of kPatience, that is under 5s, shows that the handshake limit ended the wait
  // and not the context deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience / 2);
  EXPECT_THAT(out_.str(), HasSubstr("- Api [FAILED]"));
  EXPECT_TRUE(ApiRequests("POST").empty()) << "no flow was sent";
}

TEST_F(RunTest, ARefusedFlowOrStartFailsItsStepWithItsHint) {
  // A flow with no services is refused with 400; Start and Output never appear because Execute
  // stops at the failing step.
  const core::Status refused = RunFlow("name: broken\nservices: {}\n");
  EXPECT_EQ(refused.error(), "400 invalid flow: no services");
  EXPECT_EQ(refused.hints(), core::Hints{"Please ensure that the flow is correct"});
  EXPECT_THAT(out_.str(), Not(HasSubstr("Start")));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Output")));

  // Only the start request is overridden, so the project is still created.
  world_.engine().SetReply("PUT", "/projects/demo/start/", {.status = 409, .body = R"({"message":"no room"})"});
  out_.Clear();
  const core::Status start = RunFlow(kDemoFlow);
  EXPECT_EQ(start.error(), "no room");
  EXPECT_EQ(start.hints(), core::Hints{"Please check the error message and try again"});
  EXPECT_THAT(out_.str(), Not(HasSubstr("Output")));
  // run does not delete the project when its start fails.
  EXPECT_TRUE(world_.engine().GetProject("demo").has_value()) << "a failed start leaves the project";
  EXPECT_TRUE(world_.engine().WaitForNoSockets(kPatience)) << "disconnected on failure too";
}

// The engine's events show on the step's line while its request runs; the
// Start step follows container events only.
class RunEventsTest : public RunTest {
 protected:
  // Each event stays on the line longer than a frame lasts.
  RunEventsTest() : RunTest({.event_pause = 600ms}) {}
};

TEST_F(RunEventsTest, CreateShowsImagesAndContainersAndStartOnlyContainerEvents) {
  const core::Status status = RunFlow(kDemoFlow);
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string shown = out_.str();
  // Splitting at the Start header separates the Create step's lines from the Start step's.
  const std::size_t start = shown.find("Start 4/5");
  ASSERT_NE(start, std::string::npos);
  const std::string create = shown.substr(0, start);
  const std::string started = shown.substr(start);
  // The first event may be pushed before the engine read the subscription;
  // the later ones come well after it.
  EXPECT_THAT(create, HasSubstr("(pulled nginx:1) "));
  EXPECT_THAT(create, HasSubstr("(demo-web-1 created) "));
  EXPECT_THAT(started, HasSubstr("(start demo-web-1) "));
  // A running-status line could come only through the Create step's container callback, so its
  // absence shows that callback is gone once Start runs.
  EXPECT_THAT(started, Not(HasSubstr("(demo-web-1 running)"))) << "the Create step's callbacks were dropped";
}

TEST_F(RunTest, AFrameThatIsNotJsonEndsTheEventsButNotTheRun) {
  fake::Engine& engine = world_.engine();
  // The handler waits for a subscriber, pushes one event, sends a frame that is not JSON and then
  // another event, and only then creates the project and answers 201.
  engine.HandleRaw("POST", "/projects/", [&engine](const fake::HttpRequest& r, fake::ResponseWriter& w) {
    // Waiting for the Create step's listener keeps the first event from being pushed before anyone
    // is subscribed.
    engine.WaitForSubscribers(1, kPatience);
    engine.Push(Event("image:pull", {{"image", "before"}, {"label", "pulling"}}));
    // When Sleep reports false, the handler returns without answering.
    if (!w.Sleep(600ms)) return;
    engine.SendRaw("not json");
    engine.Push(Event("image:pull", {{"image", "after"}, {"label", "pulling"}}));
    if (!w.Sleep(600ms)) return;
    // AddProject returns a variant; std::get expects the project alternative here.
    auto project = engine.AddProject(r.body);
    w.SendJson(201, ProjectJson(engine, std::get<fake::Engine::Project>(project)));
  });
  const core::Status status = RunFlow(kDemoFlow);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_THAT(out_.str(), HasSubstr("(pulling before) "));
  // After the bad frame the listener shows no more events, yet the step and the run still succeed.
  EXPECT_THAT(out_.str(), Not(HasSubstr("(pulling after)")));
  EXPECT_THAT(out_.str(), HasSubstr("Output 5/5\n- Name demo\n"));
  EXPECT_EQ(engine.GetContainer("demo-web-1")->status, "running");
}

// Events keep coming after each step has ended: none of them may reach the
// Progress of a step that is gone (AddressSanitizer and ThreadSanitizer see
// it if one does).
TEST_F(RunTest, EventsAfterAStepEndsNeverReachItsLine) {
  std::atomic<bool> done{false};
  fake::Engine& engine = world_.engine();
  // Pushes a container event and an image event about every millisecond for the whole run, so
  // events reach each step before, during and after it runs.
  std::thread pusher([&] {
    int i = 0;
    while (!done.load()) {
      engine.Push(Event("container:event", {{"container", "c" + std::to_string(i)}, {"label", "tick"}}));
      engine.Push(Event("image:pull", {{"image", "i" + std::to_string(i++)}, {"label", "tick"}}));
      std::this_thread::sleep_for(1ms);
    }
  });
  const core::Status status = RunFlow(kDemoFlow);
  // Stopped and joined before the status is checked, so the thread ends even if the run failed.
  done = true;
  pusher.join();
  EXPECT_TRUE(status.ok()) << status.error();
}

TEST_F(RunTest, CancelEndsTheWaitForTrailingEvents) {
  // A 60s wait for trailing events after each request; only cancelling the context can end it
  // within the 30s bound below.
  const Runtime waiting{
      ctx_, screen_.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}, {.after_request = 60s}};
  fake::Engine& engine = world_.engine();
  std::promise<void> answered;
  // The path is a pattern matching any project's start; the handler answers 200 and then signals
  // the canceller.
  engine.HandleRaw("PUT", "/projects/([^/]+)/start/", [&answered](const fake::HttpRequest&, fake::ResponseWriter& w) {
    w.SendJson(200, json::object());
    answered.set_value();
  });
  // Waits up to kPatience for the start answer, then cancels ctx_, which the waiting Runtime
  // shares.
  std::thread canceller([&, answer = answered.get_future()] {
    answer.wait_for(kPatience);
    ctx_.Cancel();
  });
  RunOptions options{.Path = world_.WriteHomeFile("flow.yaml", kDemoFlow)};
  const auto begin = std::chrono::steady_clock::now();
  const core::Status status = run(waiting, options);
  canceller.join();
  // The cancelled wait shows up as the run's error.
  EXPECT_EQ(status.error(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

}  // namespace
}  // namespace cmd
