/*
 * Tests the session command and its helpers against a fake engine and proxy held by an
 * EngineWorld. The pure helpers get table tests for environment parsing, the choice of base
 * address and URL escaping. SessionTest loads a project of three services, sets every container
 * running, and runs session with NoOpen on by default, keeping the options and outcome for
 * inspection; other tests script engine or proxy replies to reach the failure paths. The browser
 * tests install small shell programs as xdg-open and open in the world's program directory and
 * read back a record the opener writes about how it was started.
 */
#include "cmd/session.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "secret/encryption.h"
#include "support/engine_world.h"
#include "support/screen.h"

namespace cmd {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Upper bound on how long WaitForOpener polls for the opener's record before reading whatever is
// there.
constexpr auto kPatience = 10s;

// The container's environment as the engine lists it: "KEY=VALUE" entries.
std::vector<service::ContainerEnvironment> Env(const std::vector<std::string>& entries) {
  std::vector<service::ContainerEnvironment> out;
  for (const auto& entry : entries) {
    const auto eq = entry.find('=');
    // The split is at the first "=", so a value may itself hold "="; an entry without one becomes
    // a key with an empty value.
    out.push_back({entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1)});
  }
  return out;
}

TEST(ReadSessionEnvironmentTest, NamesAreExactLaterEntriesWinAndOnlyFalseRefuses) {
  // Each row gives the entries and the expected fields; a name in another case, a longer name or
  // one with a leading space does not count, and only the exact "false" refuses.
  const struct {
    std::vector<std::string> env;
    bool exposed;
    bool toolbar_off;
    std::string software, username, password;
  } cases[] = {
      {{}, false, false, "other", "", ""},
      {{"TMB_PROXY_EXPOSE="}, true, false, "other", "", ""},
      {{"TMB_PROXY_EXPOSE=False"}, true, false, "other", "", ""},
      {{"TMB_PROXY_EXPOSE=false"}, false, false, "other", "", ""},
      {{"TMB_PROXY_EXPOSE=8080", "TMB_PROXY_EXPOSE=false"}, true, false, "other", "", ""},
      {{"TMB_PROXY_EXPOSE=false", "TMB_PROXY_EXPOSE="}, true, false, "other", "", ""},
      {{"tmb_proxy_expose=1", "TMB_PROXY_EXPOSE_PORT=1", " TMB_PROXY_EXPOSE=1"}, false, false, "other", "", ""},
      {{"TMB_PROXY_TOOLBAR=false"}, false, true, "other", "", ""},
      {{"TMB_PROXY_TOOLBAR=False"}, false, false, "other", "", ""},
      {{"TMB_PROXY_TOOLBAR=false", "TMB_PROXY_TOOLBAR=true"}, false, false, "other", "", ""},
      {{"TMB_PROXY_TOOLBAR_SOFTWARE="}, false, false, "", "", ""},
      {{"TMB_PROXY_TOOLBAR_SOFTWARE=vscode", "TMB_PROXY_TOOLBAR_SOFTWARE=jupyter"}, false, false, "jupyter", "", ""},
      {{"USERNAME=a", "USERNAME=b", "TOKEN=t"}, false, false, "other", "b", "t"},
      {{"PASSWORD=p", "TOKEN=t"}, false, false, "other", "", "p"},
      {{"TOKEN=t", "PASSWORD="}, false, false, "other", "", "t"},
      {{"PASSWORD=p", "PASSWORD=", "TOKEN=t"}, false, false, "other", "", "t"},
  };
  // Each row is checked field by field with its entries printed, so a failure shows which row
  // broke.
  for (const auto& c : cases) {
    const SessionEnvironment got = ReadSessionEnvironment(Env(c.env));
    const std::string what = ::testing::PrintToString(c.env);
    EXPECT_EQ(got.exposed, c.exposed) << what;
    EXPECT_EQ(got.toolbar_off, c.toolbar_off) << what;
    EXPECT_EQ(got.software, c.software) << what;
    EXPECT_EQ(got.username, c.username) << what;
    EXPECT_EQ(got.password, c.password) << what;
  }
}

TEST(SessionBaseUrlTest, APublicAddressOfTheComputeUnitOrLocalhost) {
  const struct {
    std::string protocol, ip, base;
  } cases[] = {
      {"HTTPS", "203.0.113.7", "https://203.0.113.7"},
      {"HTTP", "203.0.113.7", "http://203.0.113.7"},
      {"HTTPS", "192.168.1.10", "http://localhost"},
      {"HTTPS", "10.0.0.1", "http://localhost"},
      {"HTTPS", "172.16.0.1", "http://localhost"},
      {"HTTPS", "172.31.255.255", "http://localhost"},
      {"HTTPS", "172.32.0.1", "https://172.32.0.1"},
      {"HTTPS", "127.0.0.1", "https://127.0.0.1"},
      {"HTTPS", "169.254.1.1", "https://169.254.1.1"},
      {"HTTPS", "2001:db8::1", "https://[2001:db8::1]"},
      {"HTTPS", "fe80::1", "https://[fe80::1]"},
      {"HTTPS", "::1", "https://[::1]"},
      {"HTTPS", "fd12::1", "http://localhost"},
      {"HTTPS", "fc00::1", "http://localhost"},
      {"HTTPS", "::ffff:192.168.1.1", "http://localhost"},
      {"HTTPS", "::ffff:203.0.113.7", "https://[::ffff:203.0.113.7]"},
      {"", "203.0.113.7", "http://localhost"},
      {"HTTPS", "", "http://localhost"},
      {"HTTPS", "example.com", "http://localhost"},
      {"HTTPS", "203.0.113.7/x", "http://localhost"},
      {"HTTPS", "203.0.113.007", "http://localhost"},
      {"ftp", "203.0.113.7", "http://localhost"},
      {"javascript:alert(1)//", "203.0.113.7", "http://localhost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionBaseUrl(c.protocol, c.ip), c.base) << c.protocol << " " << c.ip;
  }
}

TEST(SessionUrlTest, TheTargetAndTheSecretCannotChangeWhatTheUrlMeans) {
  EXPECT_EQ(SessionUrl("http://localhost", "s-1", "abc"), "http://localhost/redirect/s-1/?secret=abc");
  // Every reserved character in the target and the secret is percent-escaped, "/" and "+"
  // included.
  EXPECT_EQ(SessionUrl("http://localhost", "../x?y#z", "a&b=c#d e/+"),
            "http://localhost/redirect/..%2Fx%3Fy%23z/?secret=a%26b%3Dc%23d%20e%2F%2B");
  // Even ".." is escaped as a segment, so the target cannot climb the proxy's path; an empty
  // secret leaves "secret=" empty.
  EXPECT_EQ(SessionUrl("https://[2001:db8::1]", "..", ""), "https://[2001:db8::1]/redirect/%2E%2E/?secret=");
}

// One project "shop": a-web allows no sessions, b-db allows them through an empty TMB_PROXY_EXPOSE
// and carries toolbar software and a password, and c-ui allows them but turns the toolbar off; the
// project-name test relies on a-web coming first.
constexpr char kShopFlow[] = R"(name: shop
services:
  a-web:
    image: web:1
    environment:
      - USERNAME=alice
      - TOKEN=tok
  b-db:
    image: db:1
    environment:
      - TMB_PROXY_EXPOSE=
      - TMB_PROXY_TOOLBAR_SOFTWARE=pgadmin
      - USERNAME=bob
      - PASSWORD=pw
  c-ui:
    image: ui:1
    environment:
      - TMB_PROXY_EXPOSE=8080
      - TMB_PROXY_TOOLBAR=false
)";

class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(test::EngineWorld::Options options = {}) : world_(std::move(options)) {
    // Without an engine nothing can be loaded, so the project is added only when the world has
    // one.
    if (!world_.has_engine()) return;
    EXPECT_TRUE(std::holds_alternative<fake::Engine::Project>(world_.engine().AddProject(kShopFlow)));
    // Containers are named "<project>-<service>-1"; all three start running, so each test changes
    // status from a known state.
    for (const char* name : {"shop-a-web-1", "shop-b-db-1", "shop-c-ui-1"}) {
      EXPECT_TRUE(world_.engine().SetContainerStatus(name, "running"));
    }
  }

  core::Status Session(const std::string& target, bool toolbar = false, bool no_open = true) {
    // NoOpen defaults to true so that no browser program is started unless a test asks for one.
    options_ = {.Target = target, .Toolbar = toolbar, .NoOpen = no_open};
    // Reset so that each call's outcome shows only what that run settled.
    outcome_ = {};
    return session(runtime_, options_, &outcome_);
  }
  std::string Id(const std::string& container) { return world_.engine().GetContainer(container)->id; }
  // The body of the last session the proxy was asked for.
  json LastSessionInput() {
    const auto requests = world_.engine().ProxyRequests();
    // Gives null when the proxy got no request, so a comparison fails instead of the parse
    // throwing.
    if (requests.empty()) return nullptr;
    return json::parse(requests.back().body);
  }

  test::EngineWorld world_;
  test::Screen screen_;
  test::SyncStream& out_ = screen_.out;
  // An empty minimum step time and skipped pause keep the task display from waiting between steps.
  const Runtime runtime_{
      core::Context::Background(), screen_.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}};
  SessionOptions options_;
  SessionOutcome outcome_;
};

TEST_F(SessionTest, AContainerNamedByTheTargetGetsASessionAndItsUrlIsShown) {
  const core::Status status = Session("shop-b-db-1");
  ASSERT_TRUE(status.ok()) << status.error() << "\n" << out_.str();
  // With no compute unit configured the base is localhost.
  EXPECT_THAT(outcome_.url, StartsWith("http://localhost/redirect/session-"));
  EXPECT_THAT(out_.str(), HasSubstr("Initiate 1/3\n"));
  EXPECT_THAT(out_.str(), HasSubstr("- Target [OK]"));
  EXPECT_THAT(out_.str(), HasSubstr("- Prroxy [OK]"));
  // Open is numbered 2/3 and marked skipped under NoOpen, and the Output lines follow it directly.
  EXPECT_THAT(out_.str(), HasSubstr("Open 2/3 [SKIPPED]\nOutput 3/3\n- Project shop\n  Container shop-b-db-1\n  URL " +
                                    outcome_.url + "\n"));
  EXPECT_EQ(outcome_.container_id, Id("shop-b-db-1"));

  const auto requests = world_.engine().ProxyRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The proxy is addressed by the container's id and receives the engine secret in x-secret-key.
  EXPECT_EQ(requests[0].target, "/poroxies/" + Id("shop-b-db-1") + "/");
  EXPECT_EQ(requests[0].Header("x-secret-key"), std::optional<std::string>(test::EngineWorld::kSecret));
  // Without --toolbar only TMB_PROXY_TOOLBAR=false goes, with an empty secrets object.
  EXPECT_EQ(LastSessionInput(), json::parse(R"({"environments":{"TMB_PROXY_TOOLBAR":"false"},"secrets":{}})"));
  // The session never asks the engine's "/realtime/" path.
  for (const auto& r : world_.engine().Requests()) EXPECT_NE(r.path, "/realtime/") << "the socket is never dialled";
}

TEST_F(SessionTest, AProjectNameChoosesItsFirstRunningContainerWhateverItsEnvironment) {
  // a-web is the project's first running container, so "shop" picks it even though it allows no
  // sessions, and the run fails before any proxy request.
  const core::Status refused = Session("shop");
  EXPECT_EQ(refused.error(), "Target not support interactive session");
  EXPECT_EQ(refused.hints(), core::Hints{"Please ensure the target exposes the port for the interactive session"});
  EXPECT_TRUE(world_.engine().ProxyRequests().empty());

  // Once a-web is paused, the project's first running container is b-db.
  ASSERT_TRUE(world_.engine().SetContainerStatus("shop-a-web-1", "paused"));
  ASSERT_TRUE(Session("shop").ok());
  EXPECT_EQ(outcome_.container_id, Id("shop-b-db-1"));
}

TEST_F(SessionTest, OnlyARunningContainerIsATarget) {
  ASSERT_TRUE(world_.engine().SetContainerStatus("shop-b-db-1", "paused"));
  // With b-db paused, its own name, an unknown name, the project name in upper case and an empty
  // target all find nothing: names match exactly and paused containers are passed over.
  for (const char* target : {"shop-b-db-1", "nothing", "SHOP", ""}) {
    const core::Status status = Session(target);
    EXPECT_EQ(status.error(), "Target not found") << target;
    EXPECT_EQ(status.hints(), core::Hints{"Please ensure the target is running"});
  }
  // The project listing is the only engine request, since no container is read when nothing
  // matches.
  for (const auto& r : world_.engine().Requests()) EXPECT_EQ(r.path, "/projects/") << "no container was read";

  // Listed as running, but no longer so when read.
  const std::string id = Id("shop-c-ui-1");
  // The listing still says running, but the scripted read of the container says exited, and that
  // second status decides.
  world_.engine().SetReply("GET", "/containers/" + id + "/",
                           {.body = json{{"id", id}, {"status", "exited"}, {"environments", json::array()}}.dump()});
  const core::Status stopped = Session("shop-c-ui-1");
  EXPECT_EQ(stopped.error(), "Target not running");
  EXPECT_EQ(stopped.hints(), core::Hints{"Please ensure the target is running"});
}

TEST_F(SessionTest, TheToolbarCarriesTheContainersSoftwareAndTheComputeIdentity) {
  // The namespace secret is stored encrypted and the user secret as plain text; both must reach
  // the session's secrets as plain text.
  auto ns_secret = world_.world().secrets.Encrypt("ns-secret");
  ASSERT_TRUE(ns_secret.ok());
  ASSERT_TRUE(world_.store()
                  .SetConfig({{config::kNamespacePointer, "ns-1"},
                              {config::kNamespaceSecret, *ns_secret},
                              {config::kUserPointer, "user-1"},
                              {config::kUserSecret, "plain-user-secret"}})
                  .ok());
  ASSERT_TRUE(Session("shop-b-db-1", /*toolbar=*/true).ok()) << out_.str();
  EXPECT_EQ(LastSessionInput(), json::parse(R"({
    "environments": {
      "TMB_PROXY_TOOLBAR_NAMESPACE_POINTER": "ns-1",
      "TMB_PROXY_TOOLBAR_USER_POINTER": "user-1",
      "TMB_PROXY_TOOLBAR_SOFTWARE": "pgadmin",
      "TMB_PROXY_TOOLBAR_SOFTWARE_USERNAME": "bob",
      "TMB_PROXY_TOOLBAR_SOFTWARE_PASSWORD": "pw"
    },
    "secrets": {"namespace": "ns-secret", "user": "plain-user-secret"}
  })"));

  // A pointer without its secret goes alone; without a pointer neither goes.
  ASSERT_TRUE(world_.store().SetConfig({{config::kNamespaceSecret, ""}, {config::kUserPointer, ""}}).ok());
  ASSERT_TRUE(Session("shop-b-db-1", true).ok());
  EXPECT_EQ(LastSessionInput()["secrets"], json::object());
  EXPECT_EQ(LastSessionInput()["environments"]["TMB_PROXY_TOOLBAR_NAMESPACE_POINTER"], "ns-1");
  EXPECT_FALSE(LastSessionInput()["environments"].contains("TMB_PROXY_TOOLBAR_USER_POINTER"));
}

TEST_F(SessionTest, TheToolbarFallsBackToTokenAndOtherAndAContainerMayTurnItOff) {
  // shop-a-web-1 has a token, no password and no software; it is exposed
  // here through a scripted reading of the container.
  const std::string id = Id("shop-a-web-1");
  // The scripted reply makes a-web exposed while keeping its token, its lack of a password and its
  // lack of software.
  world_.engine().SetReply("GET", "/containers/" + id + "/",
                           {.body = json{{"id", id},
                                         {"status", "running"},
                                         {"environments", json::array({json{{"key", "TMB_PROXY_EXPOSE"}, {"value", ""}},
                                                                       json{{"key", "USERNAME"}, {"value", "alice"}},
                                                                       json{{"key", "TOKEN"}, {"value", "tok"}}})}}
                                        .dump()});
  ASSERT_TRUE(world_.engine().SetContainerStatus("shop-a-web-1", "running"));
  ASSERT_TRUE(Session("shop-a-web-1", true).ok()) << out_.str();
  // The password falls back to the token and the software to "other"; no pointers are configured,
  // so no identity or secret goes.
  EXPECT_EQ(LastSessionInput(), json::parse(R"({
    "environments": {
      "TMB_PROXY_TOOLBAR_SOFTWARE": "other",
      "TMB_PROXY_TOOLBAR_SOFTWARE_USERNAME": "alice",
      "TMB_PROXY_TOOLBAR_SOFTWARE_PASSWORD": "tok"
    },
    "secrets": {}
  })"));

  // c-ui sets TMB_PROXY_TOOLBAR=false, which overrides the flag, so only that setting is sent.
  ASSERT_TRUE(Session("shop-c-ui-1", true).ok());
  EXPECT_FALSE(outcome_.toolbar);
  EXPECT_EQ(LastSessionInput(), json::parse(R"({"environments":{"TMB_PROXY_TOOLBAR":"false"},"secrets":{}})"));
}

TEST_F(SessionTest, APublicComputeUnitAddressIsTheBaseOfTheUrl) {
  // A public address with an upper-case protocol gives an https base.
  ASSERT_TRUE(world_.store()
                  .SetConfig({{config::kComputeUnitProtocol, "HTTPS"}, {config::kComputeUnitIp, "203.0.113.7"}})
                  .ok());
  ASSERT_TRUE(Session("shop-b-db-1").ok());
  EXPECT_THAT(outcome_.url, StartsWith("https://203.0.113.7/redirect/session-"));
  EXPECT_THAT(out_.str(), HasSubstr("  URL https://203.0.113.7/redirect/"));

  // Changing only the address to a private one brings the base back to localhost while the
  // protocol stays set.
  ASSERT_TRUE(world_.store().SetConfig({{config::kComputeUnitIp, "192.168.1.10"}}).ok());
  ASSERT_TRUE(Session("shop-b-db-1").ok());
  EXPECT_THAT(outcome_.url, StartsWith("http://localhost/redirect/session-"));
}

TEST_F(SessionTest, TheProxysAnswerIsEscapedIntoTheUrlAndTheUrlIsGreen) {
  // The reply has no payload, and its target and secret hold reserved characters; the path pattern
  // matches any container id.
  world_.engine().SetProxyReply("/poroxies/[^/]+/", {.body = R"({"target":"a/b?c","secret":"x&y=z#w"})"});
  // A coloured screen lets the URL's bright-green code be checked nested inside the value's style.
  test::Screen colored(/*color=*/true);
  const Runtime runtime{
      core::Context::Background(), colored.terminal, world_.world(), {.minimum_step = {}, .skipped_pause = {}}};
  SessionOptions options{.Target = "shop-b-db-1", .NoOpen = true};
  SessionOutcome outcome;
  ASSERT_TRUE(session(runtime, options, &outcome).ok());
  EXPECT_EQ(outcome.url, "http://localhost/redirect/a%2Fb%3Fc/?secret=x%26y%3Dz%23w");
  // Without a payload the project and container names print empty.
  EXPECT_THAT(colored.out.str(), HasSubstr("\x1b[97;1mProject\x1b[0m \x1b[97m\x1b[0m\n")) << "no payload: empty names";
  EXPECT_THAT(colored.out.str(), HasSubstr("\x1b[97;1mURL\x1b[0m \x1b[97m\x1b[92m" + outcome.url + "\x1b[0m\x1b[0m\n"));
}

TEST_F(SessionTest, ARefusingProxyFailsStepPrroxy) {
  // A 409 carrying a message fails the step with that message and the general hint, and the Output
  // task never runs.
  world_.engine().SetProxyReply("/poroxies/[^/]+/", {.status = 409, .body = R"({"message":"busy"})"});
  const core::Status status = Session("shop-b-db-1");
  EXPECT_EQ(status.error(), "busy");
  EXPECT_EQ(status.hints(), core::Hints{"Please check the error message and try again"});
  EXPECT_THAT(out_.str(), HasSubstr("- Prroxy [FAILED]"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Output")));
}

// The opener records what it was given and how it was started. Its signal
// mask is read first, with builtins only: once the shell has forked, it and
// its children no longer show the mask it was started with.
constexpr char kRecordingOpener[] = R"sh(#!/bin/sh
while read -r key value; do [ "$key" = SigBlk: ] && mask=$value; done < /proc/$$/status
PATH=/usr/bin:/bin
out="$(dirname "$0")/opened"
stdout="$(readlink /proc/$$/fd/1)"
stderr="$(readlink /proc/$$/fd/2)"
{
  echo "args: $*"
  echo "blocked: $mask"
  echo "stdin: $(readlink /proc/$$/fd/0)"
  echo "stdout: $stdout"
  echo "stderr: $stderr"
  [ "$(cut -d' ' -f5 /proc/$$/stat)" = "$$" ] && echo "own group"
  [ -e /proc/$$/fd/123 ] && echo "inherited a descriptor"
} > "$out.tmp"
mv "$out.tmp" "$out"
)sh";

// Waits for the opener's record, then reaps the opener.
std::string WaitForOpener(const std::string& record) {
  // Polls every 10 ms because the opener is not waited for; the record is written under a
  // temporary name and then moved, so once it exists it is complete.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (access(record.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  int status = 0;
  // The opener is a child of the test process; waiting for any child reaps it so that it does not
  // linger.
  waitpid(-1, &status, 0);
  return test::ReadFile(record);
}

TEST_F(SessionTest, TheBrowserOpenerGetsTheUrlAndNothingOfTheTool) {
  // xdg-open records its start, while open only leaves a marker file, which must not appear when
  // xdg-open exists.
  world_.AddProgram("xdg-open", kRecordingOpener);
  world_.AddProgram("open", "#!/bin/sh\n/usr/bin/touch \"$0.ran\"\n");
  // The tool blocks these for its interrupt thread; a descriptor without
  // close-on-exec stands for whatever else it holds open.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // SIGINT and SIGTERM are blocked in this thread before the session runs, so the opener would
  // inherit them unless its start clears them.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // Descriptor 123 is opened without close-on-exec; the opener must not see it.
  const int held = dup2(open("/dev/null", O_RDONLY), 123);
  const core::Status status = Session("shop-b-db-1", false, /*no_open=*/false);
  close(held);
  // The mask is restored and the descriptor closed so that later tests start from the usual state.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_THAT(out_.str(), HasSubstr("Open 2/3\n"));
  EXPECT_THAT(out_.str(), HasSubstr("- Load [OK]"));

  const std::string record = WaitForOpener(world_.bin_dir() + "/opened");
  EXPECT_THAT(record, HasSubstr("args: " + outcome_.url + "\n"));
  // An all-zero mask means the opener started with no signal blocked.
  EXPECT_THAT(record, HasSubstr("blocked: 0000000000000000\n"));
  // All three standard streams point to /dev/null, so the opener cannot read from or write to the
  // tool's terminal.
  EXPECT_THAT(record, HasSubstr("stdin: /dev/null\nstdout: /dev/null\nstderr: /dev/null\n"));
  // Field 5 of /proc/<pid>/stat is the process group, so equality with its own pid means the
  // opener leads its own group.
  EXPECT_THAT(record, HasSubstr("own group\n"));
  EXPECT_THAT(record, Not(HasSubstr("inherited")));
  EXPECT_NE(access((world_.bin_dir() + "/open.ran").c_str(), F_OK), 0) << "xdg-open comes first";
}

TEST_F(SessionTest, WithoutXdgOpenTheOpenProgramIsStarted) {
  // Only open is installed, so the fallback for a missing xdg-open is taken.
  world_.AddProgram("open", kRecordingOpener);
  ASSERT_TRUE(Session("shop-b-db-1", false, false).ok());
  EXPECT_THAT(WaitForOpener(world_.bin_dir() + "/opened"), HasSubstr("args: " + outcome_.url + "\n"));
}

TEST_F(SessionTest, AnOpenerThatCannotStartFailsStepLoadAfterTheSessionWasMade) {
  // No opener is installed at all; the error names "open", the program tried when xdg-open is
  // absent.
  const core::Status missing = Session("shop-b-db-1", false, false);
  EXPECT_EQ(missing.error(), "exec: \"open\": executable file not found in $PATH");
  EXPECT_EQ(missing.hints(), core::Hints{"Please try again with --no-open option and open the URL manually"});
  EXPECT_THAT(out_.str(), HasSubstr("- Load [FAILED]"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("Output")));
  // The proxy was still asked once: the session exists and only Load failed, with no Output
  // printed.
  EXPECT_EQ(world_.engine().ProxyRequests().size(), 1u);

  // An xdg-open that is not a runnable program is found but fails to start, and the error names
  // its path.
  const std::string broken = world_.AddProgram("xdg-open", "not a program\n");
  const core::Status refused = Session("shop-b-db-1", false, false);
  EXPECT_EQ(refused.error(), "fork/exec " + broken + ": exec format error");
  EXPECT_EQ(refused.hints(), core::Hints{"Please try again with --no-open option and open the URL manually"});
}

class SessionWithoutProxyTest : public SessionTest {
 protected:
  // The world is built without the proxy, so registering the session fails with the hint to start
  // it.
  SessionWithoutProxyTest() : SessionTest({.proxy = false}) {}
};

TEST_F(SessionWithoutProxyTest, AMissingProxyAsksForIt) {
  const core::Status status = Session("shop-b-db-1");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure that the tembra proxy is running"});
}

class SessionWithoutEngineTest : public SessionTest {
 protected:
  // Without the engine even the project listing fails, in step Target, with the API hint.
  SessionWithoutEngineTest() : SessionTest({.engine = false}) {}
};

TEST_F(SessionWithoutEngineTest, AMissingEngineFailsStepTarget) {
  const core::Status status = Session("shop");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure that the tembra api is running"});
  EXPECT_THAT(out_.str(), HasSubstr("- Target [FAILED]"));
}

}  // namespace
}  // namespace cmd
