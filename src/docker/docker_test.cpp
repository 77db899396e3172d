/*
 * Tests DockerService against a fake Docker daemon that listens on a Unix socket in a fresh
 * temporary directory and records every request it gets. Each DockerTest starts that daemon, puts
 * a docker-compose script on a private search path so the Compose check passes, and connects a
 * service the first time docker() is called. Tests run one operation, then check the error, the
 * hints, the daemon's recorded requests and the last progress message the operation reported.
 * DockerStallTest makes one route hang in one of three ways and checks that each operation ends at
 * its own time limit with the error and hints it gives for any failed request of that kind.
 */
#include "docker/docker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "docker/compose.h"
#include "fakes/docker_daemon.h"
#include "support/test_support.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using fake::DockerDaemon;
using fake::HealthScript;
using fake::HttpRequest;
using fake::PullScript;
using fake::ResponseWriter;
using nlohmann::json;

// The volume path every create request is built from; it shows up in the expected Env and Binds,
// and its parent is the working_dir label on a Windows daemon.
constexpr char kVolume[] = "/home/u/.korvan/volume";
// Each TMB_*_SECRET_KEY_* entry in the catalogue cases is written out with this value, so changing
// it means changing those expected strings too.
constexpr char kSecret[] = "s3cr3t";

// The two hints that every failure to reach or understand the daemon carries: a reply that does
// not decode, no listener, a version request that ran out, or a context that ended.
const core::Hints kConnectHints = {"Please ensure that the Docker daemon is running",
                                   "Please ensure the command has permission to access the Docker daemon"};

// One progress message as the daemon streams it: compact JSON ended by CRLF, which the pull parser
// has to accept as a separator.
std::string Line(const json& message) { return message.dump() + "\r\n"; }

// A progress message for one layer; its share is current/total, so Layer("a", "Downloading", 50,
// 200) counts as 25.00%.
json Layer(const std::string& id, const std::string& status, long long current, long long total) {
  return {{"id", id}, {"status", status}, {"progressDetail", {{"current", current}, {"total", total}}}};
}

// Gives each test its own daemon, search path and service, plus a message sink whose last entry is
// what a progress line would show.
class DockerTest : public ::testing::Test {
 protected:
  // docker-compose exiting 0 lets MakeDockerService's Compose check pass by default; the tests of
  // that check remove it again or swap in a docker script.
  void SetUp() override {
    daemon_ = DockerDaemon::StartUnix(dir_ / "docker.sock");
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    MakeProgram("docker-compose", 0);
  }

  // A program on the search path that notes that it ran and exits with `code`.
  void MakeProgram(const std::string& name, int code) {
    // The script appends its arguments to dir_/ran, so a test can read back which program ran and
    // with what arguments ("compose --version\n"), or that none ran.
    const std::string path = bin_ + "/" + name;
    test::WriteFile(path, "#!/bin/sh\necho \"$@\" >> '" + (dir_ / "ran") + "'\nexit " + std::to_string(code) + "\n");
    // Without the execute bit the search path would not find the script as a program.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // Health waits of 1ms keep the poll loop fast; 300 polls is a ceiling that scripted verdicts
  // reach long before.
  DockerOptions Options() {
    DockerOptions options;
    options.docker_host = daemon_->host();
    // Limits are left at their defaults here; only DockerStallTest shortens them.
    options.health = {.first_wait = 1ms, .poll_interval = 1ms, .polls = 300};
    return options;
  }

  // DockerService has no public constructor, so a failed connect has no value to return: the test
  // is marked failed and a throw ends it.
  DockerService Connect(DockerOptions options) {
    auto service = MakeDockerService(ctx_, options, bin_);
    EXPECT_TRUE(service.ok()) << service.error();
    if (!service.ok()) throw std::runtime_error(service.error());
    return std::move(service).value();
  }
  DockerService Connect() { return Connect(Options()); }

  // The network and all seven images, as before the containers are made.
  void Provision() {
    // Creating the network and marking all seven images local lets Create succeed without any
    // pull, as after up's pull steps.
    ASSERT_TRUE(docker().CreateNetwork(ctx_).ok());
    for (const auto& container : kEngine) daemon_->AddLocalImage(std::string(container.image));
  }

  // The connection is made on first use, so a test that calls SetVersion beforehand gets a service
  // for that version; the version request it sends counts among daemon_->Requests().
  DockerService& docker() {
    if (!docker_) docker_ = std::make_unique<DockerService>(Connect());
    return *docker_;
  }

  // The settings `up` would pass for the tests' volume and secret.
  EngineSettings Settings() {
    // docker_socket is the connected service's host(), so it follows the daemon's OS;
    // sync_max_operations 4 is what shows as TMB_SYNC_MAX_OPS=4.
    return {.volume = kVolume,
            .secret = kSecret,
            .docker_socket = docker().host(),
            .extensions = kDefaultExtensions,
            .sync_max_operations = 4};
  }
  // Sends the create request of the engine container `name`.
  core::Status Create(std::string_view name, const EngineSettings& settings) {
    // The body comes from the matching kEngine row's own define function, as up builds it.
    for (const EngineContainer& container : kEngine) {
      if (container.name == name) return docker().CreateContainer(ctx_, container.define(container, settings));
    }
    // An unknown name fails here, before any request reaches the daemon.
    return core::Fail("no such engine container");
  }
  core::Status Create(std::string_view name) { return Create(name, Settings()); }

  // For tests that send exactly one create; with none recorded it returns null JSON, so the later
  // lookups fail their checks instead of parsing an empty body.
  json OnlyCreateBody() {
    auto creates = daemon_->RequestsTo("POST", "/containers/create");
    EXPECT_EQ(creates.size(), 1u);
    // back() is the most recent create when more than one was recorded.
    return creates.empty() ? json() : json::parse(creates.back().body);
  }

  // Declared before bin_ and daemon_ because both are built from its path, and members are set up
  // in declaration order.
  test::TempDir dir_;
  const std::string bin_ = dir_ / "bin";
  // Declared before docker_, so the service is destroyed before the daemon it talks to.
  std::unique_ptr<DockerDaemon> daemon_;
  std::unique_ptr<DockerService> docker_;
  // A context with no deadline; tests that need one derive it with WithTimeout or WithCancel.
  core::Context ctx_ = core::Context::Background();
  // What the operations report for the step's progress line, as reported.
  std::mutex messages_mu_;
  // Every message reported, oldest first; it is written and read under messages_mu_ alone.
  std::vector<std::string> messages_;
  // Appends rather than replaces, so a test can see every message reported and Message() gives the
  // latest.
  const core::MessageSink on_message_ = [this](std::string_view message) {
    std::lock_guard lock(messages_mu_);
    messages_.emplace_back(message);
  };
  // Seeds the list with one known value, so a test can tell a message left alone ("before",
  // "kept") from one the operation overwrote.
  void SetMessage(std::string message) {
    std::lock_guard lock(messages_mu_);
    messages_ = {std::move(message)};
  }
  // The message a progress line would show now: the last one reported.
  std::string Message() {
    std::lock_guard lock(messages_mu_);
    // Empty when nothing was ever reported, as after a create or a network request.
    return messages_.empty() ? "" : messages_.back();
  }
};

// --- MakeDockerService ------------------------------------------------------

TEST_F(DockerTest, ConnectsAndKeepsTheDaemonsSystem) {
  // The version reply sets both the gate's API version and the Os and Arch the service keeps.
  daemon_->SetVersion("1.44", "linux", "arm64");
  DockerService docker = Connect();
  // host() is the daemon's socket as its containers see it, not the fake's temporary socket: a
  // Linux daemon gives /var/run/docker.sock.
  EXPECT_EQ(docker.host(), "/var/run/docker.sock");
  EXPECT_EQ(docker.serverOs(), "linux");
  EXPECT_EQ(docker.serverArch(), "arm64");
  // Connecting sends exactly one request, the version request under the fixed /v1.44 prefix.
  ASSERT_EQ(daemon_->Requests().size(), 1u);
  EXPECT_EQ(daemon_->Requests()[0].method, "GET");
  EXPECT_EQ(daemon_->Requests()[0].target, "/v1.44/version");
}

// Versions compare as numbers, not text: "1.100" passes though it sorts before "1.44" as a string.
// A pre-release of 1.44 counts as below 1.44, while "v2.0-rc1" passes because 2.0 is above it.
// Both refusal kinds carry one install hint.
TEST_F(DockerTest, VersionGate) {
  struct Case {
    const char* api_version;
    const char* error;  // empty: passes
  };
  for (const Case& c : {
           Case{"1.44", ""},
           Case{"1.44.0", ""},
           Case{"1.45", ""},
           Case{"1.100", ""},
           Case{"v2.0-rc1", ""},
           Case{"1.43", "The Docker api version must be greater than or equal to 1.44.0"},
           Case{"1.9", "The Docker api version must be greater than or equal to 1.44.0"},
           Case{"1.44-rc1", "The Docker api version must be greater than or equal to 1.44.0"},
           Case{"1.x", "Failed to parse server version"},
           Case{"", "Failed to parse server version"},
       }) {
    daemon_->SetVersion(c.api_version);
    auto service = MakeDockerService(ctx_, Options(), bin_);
    // An empty expected error marks a version that must pass the gate.
    if (*c.error == '\0') {
      EXPECT_TRUE(service.ok()) << c.api_version << ": " << service.error();
    } else {
      EXPECT_EQ(service.error(), c.error) << c.api_version;
      EXPECT_EQ(service.hints(), core::Hints{"Please ensure that the Docker installed correctly"});
    }
  }
}

// The pipe path is chosen only for an Os of exactly "windows"; "Windows" falls back to the Unix
// socket, so the comparison is case-sensitive.
TEST_F(DockerTest, SocketPathFollowsTheDaemonsSystem) {
  for (const auto& [os, host] : std::vector<std::pair<std::string, std::string>>{{"windows", "//./pipe/docker_engine"},
                                                                                 {"linux", "/var/run/docker.sock"},
                                                                                 {"Windows", "/var/run/docker.sock"}}) {
    daemon_->SetVersion("1.44", os);
    EXPECT_EQ(Connect().host(), host) << os;
  }
}

// Bodies that are not JSON, an ApiVersion that is a number, an array, an empty body, and 500 or
// 404 replies all end as an unreachable daemon with the connect hints, not as version errors.
TEST_F(DockerTest, RepliesThatDoNotDecodeFailToConnect) {
  for (const auto& [status, body] :
       std::vector<std::pair<int, std::string>>{{200, "<html>docker</html>"},
                                                {200, R"({"ApiVersion":1.44,"Os":"linux"})"},
                                                {200, R"(["1.44"])"},
                                                {200, ""},
                                                {500, R"({"message":"Internal Server Error"})"},
                                                {404, R"({"message":"page not found"})"}}) {
    daemon_->SetVersionReply(status, body);
    auto service = MakeDockerService(ctx_, Options(), bin_);
    EXPECT_EQ(service.error(), "Filed to connect to the Docker daemon") << body;
    EXPECT_EQ(service.hints(), kConnectHints);
  }
}

// Hosts that do not parse, the npipe scheme, an empty address after the scheme, an unknown scheme
// and a space in the host name all fail while building the client, with the install hint.
TEST_F(DockerTest, BadDockerHostFailsToCreateTheClient) {
  for (const char* host :
       {"not-an-endpoint", "npipe:////./pipe/docker_engine", "tcp://", "unix://", "ftp://x", "tcp://host name:2375"}) {
    DockerOptions options = Options();
    options.docker_host = host;
    auto service = MakeDockerService(ctx_, options, bin_);
    EXPECT_EQ(service.error(), "Failed to create a Docker client") << host;
    EXPECT_EQ(service.hints(), core::Hints{"Please ensure that the Docker installed correctly"});
  }
}

TEST_F(DockerTest, NoDaemonListeningFailsBeforeTheComposeCheck) {
  // With docker-compose gone and a docker script in place, the Compose check would run docker if
  // it were reached; an empty ran file shows it was not.
  std::remove((bin_ + "/docker-compose").c_str());
  MakeProgram("docker", 0);
  DockerOptions options = Options();
  // No daemon listens on this socket, so the version request cannot connect.
  options.docker_host = "unix://" + (dir_ / "nobody.sock");
  auto service = MakeDockerService(ctx_, options, bin_);
  EXPECT_EQ(service.error(), "Filed to connect to the Docker daemon");
  EXPECT_EQ(service.hints(), kConnectHints);
  EXPECT_EQ(test::ReadFile(dir_ / "ran"), "") << "docker must not run";
}

// Both options go to the local default daemon, whatever this machine has there, so only their
// equality is checked, never success.
TEST_F(DockerTest, EmptyDockerHostIsTheSameAsUnset) {
  DockerOptions unset = Options();
  unset.docker_host.reset();
  DockerOptions empty = Options();
  empty.docker_host = "";
  auto from_unset = MakeDockerService(ctx_, unset, bin_);
  auto from_empty = MakeDockerService(ctx_, empty, bin_);
  EXPECT_EQ(from_unset.ok(), from_empty.ok());
  EXPECT_EQ(from_unset.error(), from_empty.error());
  // No request reaches the fake daemon that an explicit DOCKER_HOST would name.
  EXPECT_TRUE(daemon_->Requests().empty()) << "both go to the local default, not to DOCKER_HOST's daemon";
}

TEST_F(DockerTest, ReachesADaemonOverTcp) {
  auto tcp = DockerDaemon::StartTcp();
  DockerOptions options = Options();
  options.docker_host = tcp->host();
  auto service = MakeDockerService(ctx_, options, bin_);
  ASSERT_TRUE(service.ok()) << service.error();
  ASSERT_EQ(tcp->Requests().size(), 1u);
  EXPECT_EQ(tcp->Requests()[0].target, "/v1.44/version");
}

// Three stages of the Compose check on the search path: no docker-compose and docker failing, no
// docker-compose and docker passing, then docker-compose present.
TEST_F(DockerTest, ComposeCheck) {
  std::remove((bin_ + "/docker-compose").c_str());
  MakeProgram("docker", 1);
  auto without = MakeDockerService(ctx_, Options(), bin_);
  EXPECT_EQ(without.error(), "Its likely that Docker Compose is not installed");
  EXPECT_EQ(without.hints(), core::Hints{"Please ensure that the Docker Compose is installed"});
  // Without docker-compose the check runs "docker compose --version" and judges it by its exit
  // status.
  EXPECT_EQ(test::ReadFile(dir_ / "ran"), "compose --version\n");

  MakeProgram("docker", 0);
  EXPECT_TRUE(MakeDockerService(ctx_, Options(), bin_).ok()) << "the compose plugin answers";

  MakeProgram("docker-compose", 0);
  MakeProgram("docker", 1);
  // Clears the record of earlier stages so the next check must add nothing to it.
  std::remove((dir_ / "ran").c_str());
  EXPECT_TRUE(MakeDockerService(ctx_, Options(), bin_).ok());
  // Finding docker-compose on the search path is enough: neither program is run.
  EXPECT_EQ(test::ReadFile(dir_ / "ran"), "") << "with docker-compose found, nothing runs";
}

// The tool blocks SIGINT and SIGTERM for its interrupt thread; the programs
// it runs must not inherit that, or Ctrl-C would not reach them.
TEST_F(DockerTest, ComposeCheckRunsDockerWithNoSignalsBlocked) {
  const std::string docker = bin_ + "/docker";
  // The script's exit status is grep's: 0 only when the SigBlk line of /proc/self/status is all
  // zeros, that is, when the child inherited no blocked signals.
  test::WriteFile(docker, "#!/bin/sh\ngrep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status\n");
  chmod(docker.c_str(), 0755);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // Blocks SIGINT and SIGTERM in this thread, as the tool does for its interrupt thread, so
  // RunQuietly must clear the mask in the child.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  const auto status = RunQuietly(docker, {"compose", "--version"});
  // Restores the mask before any check, so a failing check does not leave later tests with blocked
  // signals.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(status, 0);
}

TEST_F(DockerTest, VersionRequestIsBoundToTheContext) {
  // The handler holds the version request for 30s, longer than the 10s default version limit that
  // Options() keeps.
  daemon_->server().Handle("GET", "/v1.44/version", [](const HttpRequest&, ResponseWriter& w) { w.Sleep(30s); });
  const auto start = std::chrono::steady_clock::now();
  auto service = MakeDockerService(ctx_.WithTimeout(200ms), Options(), bin_);
  EXPECT_EQ(service.error(), "Filed to connect to the Docker daemon");
  // Ending under 10s shows that the 200ms context, not the version limit, ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// --- PullImage ----------------------------------------------------------------

struct PullCase {
  // Names the case in SCOPED_TRACE output.
  const char* name;
  std::vector<std::string> pieces;
  PullScript::End end = PullScript::End::kClean;
  // "*" accepts any error text (a transport error); the hint is still checked.
  const char* error = "";  // empty: succeeds
  const char* hint = "";
  // Defaults to the seed SetMessage puts in, so a case that expects "before" shows that nothing
  // was reported.
  const char* message = "before";  // the progress message afterwards
};

// Downloading and Extracting average their own layers and are joined with ", ". A layer at 100%
// drops out: a at 50/100 and b at 100/100 give 50.00%, not 75.00%. Other statuses and messages
// without byte counts change nothing. Failures inside the stream carry the internet hint; a broken
// stream carries "Please try again".
TEST_F(DockerTest, PullImageShowsTheAverageOfTheLayers) {
  // The opening messages of a pull: no progressDetail, an empty one, and a null one. None has byte
  // counts, so none moves the average.
  const std::string announce = Line({{"status", "Pulling from tembra/redis"}, {"id", "latest"}}) +
                               Line({{"status", "Pulling fs layer"}, {"id", "a"}, {"progressDetail", json::object()}}) +
                               Line({{"status", "Waiting"}, {"id", "a"}, {"progressDetail", nullptr}});
  // 50 of 200 bytes: 25.00%, the message each failure case keeps from before its failure.
  const std::string quarter = Line(Layer("a", "Downloading", 50, 200));
  const std::vector<PullCase> cases = {
      {"one layer a quarter down", {announce, quarter}, PullScript::End::kClean, "", "", "Downloading 25.00%"},
      {"a complete layer is not recorded",
       {Line(Layer("a", "Downloading", 50, 100)) + Line(Layer("b", "Downloading", 100, 100))},
       PullScript::End::kClean,
       "",
       "",
       "Downloading 50.00%"},
      {"both phases",
       {Line(Layer("a", "Downloading", 30, 100)), Line(Layer("b", "Extracting", 10, 100))},
       PullScript::End::kClean,
       "",
       "",
       "Downloading 30.00%, Extracting 10.00%"},
      {"a layer seen again replaces its value",
       {Line(Layer("a", "Downloading", 10, 100)), Line(Layer("a", "Downloading", 40, 100))},
       PullScript::End::kClean,
       "",
       "",
       "Downloading 40.00%"},
      {"another status keeps both tables",
       {Line(Layer("a", "Downloading", 20, 100)) + Line(Layer("b", "Verifying Checksum", 90, 100))},
       PullScript::End::kClean,
       "",
       "",
       "Downloading 20.00%"},
      {"messages without byte counts leave the line alone", {announce}, PullScript::End::kClean, "", "", "before"},
      {"an image already present",
       {Line({{"status", "Status: Image is up to date for tembra/redis:latest"}})},
       PullScript::End::kClean,
       "",
       "",
       "before"},
      {"objects split at any byte",
       {"{\"id\":\"a\",\"status\":\"Down", "loading\",\"progressDetail\":{\"current\":3", ",\"total\":4}}\r", "\n"},
       PullScript::End::kClean,
       "",
       "",
       "Downloading 75.00%"},
      {"a stream that ends in the middle of an object",
       {quarter, R"({"status":"Downloading","progressDetail":{"current":)"},
       PullScript::End::kClean,
       "the image pull stream ended in the middle of a message",
       "Please try again",
       "Downloading 25.00%"},
      {"a connection cut in the middle of an object",
       {quarter, R"({"status":"Downloading","progressDetail":{"current":)"},
       PullScript::End::kCut,
       "*",
       "Please try again",
       "Downloading 25.00%"},
      {"a stream cut between chunks", {quarter}, PullScript::End::kCut, "*", "Please try again", "Downloading 25.00%"},
      {"a malformed object",
       {quarter, "{\"status\":Downloading}\r\n"},
       PullScript::End::kClean,
       "*",
       "Please try again",
       "Downloading 25.00%"},
      {"something other than objects",
       {quarter, "garbage\r\n"},
       PullScript::End::kClean,
       "*",
       "Please try again",
       "Downloading 25.00%"},
      {"a failure reported inside the stream",
       {quarter, Line({{"errorDetail", {{"message", "read: connection reset by peer"}}},
                       {"error", "read: connection reset by peer"}})},
       PullScript::End::kClean,
       "read: connection reset by peer",
       "Please check the internet connection",
       "Downloading 25.00%"},
  };
  // One shared service pulls the same image for every case; AddImage swaps in that case's script.
  for (const PullCase& c : cases) {
    SCOPED_TRACE(c.name);
    PullScript script;
    script.pieces = c.pieces;
    script.end = c.end;
    daemon_->AddImage("tembra/redis:latest", script);
    // Resets the message so each case's expected message depends on its own stream alone.
    SetMessage("before");
    core::Status status = docker().PullImage(ctx_, "tembra/redis:latest", on_message_);
    if (*c.error == '\0') {
      EXPECT_TRUE(status.ok()) << status.error();
    } else {
      ASSERT_FALSE(status.ok());
      // "*" marks a transport error whose wording is not fixed.
      if (std::string(c.error) != "*") {
        EXPECT_EQ(status.error(), c.error);
      }
      EXPECT_EQ(status.hints(), core::Hints{c.hint});
    }
    EXPECT_EQ(Message(), c.message);
  }
}

// A pull sends fromImage and tag separately with the slash percent-encoded, an X-Registry-Auth
// header that is present but empty, no platform, and no body or Content-Type.
TEST_F(DockerTest, PullImageRequest) {
  daemon_->AddImage("tembra/redis:latest");
  core::Status status = docker().PullImage(ctx_, "tembra/redis:latest", on_message_);
  ASSERT_TRUE(status.ok()) << status.error();
  // The fake marks the image local once its pull stream ends cleanly.
  EXPECT_TRUE(daemon_->HasLocalImage("tembra/redis:latest"));
  auto pulls = daemon_->RequestsTo("POST", "/images/create");
  ASSERT_EQ(pulls.size(), 1u);
  const HttpRequest& pull = pulls[0];
  EXPECT_EQ(pull.target, "/v1.44/images/create?fromImage=tembra%2Fredis&tag=latest");
  EXPECT_EQ(pull.Header("X-Registry-Auth"), "") << "present and empty";
  EXPECT_FALSE(pull.Query("platform").has_value());
  EXPECT_EQ(pull.body, "");
  EXPECT_FALSE(pull.Header("Content-Type").has_value());
}

// The fake refuses an image no registry holds; the daemon's message comes back behind "Error
// response from daemon: " with the internet hint.
TEST_F(DockerTest, PullOfAnImageNoRegistryHas) {
  core::Status status = docker().PullImage(ctx_, "tembra/nothing:latest", on_message_);
  EXPECT_EQ(status.error(),
            "Error response from daemon: pull access denied for tembra/nothing, repository does not exist or may "
            "require 'docker login': denied: requested access to the resource is denied");
  EXPECT_EQ(status.hints(), core::Hints{"Please check the internet connection"});
}

TEST_F(DockerTest, PullFailsWhenTheDaemonIsGone) {
  DockerService& service = docker();
  // Connecting first and then stopping the fake leaves a service whose next request finds no
  // listener.
  daemon_.reset();
  core::Status status = service.PullImage(ctx_, "tembra/redis:latest", on_message_);
  ASSERT_FALSE(status.ok());
  // A pull that cannot reach the daemon carries the internet hint, not the connect hints.
  EXPECT_EQ(status.hints(), core::Hints{"Please check the internet connection"});
}

TEST_F(DockerTest, PullOfAnEndlessStreamEndsWithTheContext) {
  // A piece every 2ms keeps the stream well inside its idle limit, so only the context can end the
  // pull.
  PullScript endless;
  endless.end = PullScript::End::kEndless;
  endless.endless_piece = Line(Layer("a", "Downloading", 1, 4));
  endless.piece_delay = 2ms;
  daemon_->AddImage("tembra/redis:latest", endless);
  const auto start = std::chrono::steady_clock::now();
  core::Status status = docker().PullImage(ctx_.WithTimeout(300ms), "tembra/redis:latest", on_message_);
  // The deadline's text from core::Context is the error itself, with "Please try again".
  EXPECT_EQ(status.error(), core::Context::kDeadlineExceeded);
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Each piece is 1 of 4 bytes, 25.00%, so the progress line stayed current until the deadline.
  EXPECT_EQ(Message(), "Downloading 25.00%");

  core::Context canceled = ctx_.WithCancel();
  // Cancels from another thread 100ms into the pull, while the endless stream still flows.
  std::thread canceler([&] {
    std::this_thread::sleep_for(100ms);
    canceled.Cancel();
  });
  status = docker().PullImage(canceled, "tembra/redis:latest", on_message_);
  canceler.join();
  // A cancelled context gives its own text rather than the deadline's.
  EXPECT_EQ(status.error(), core::Context::kCanceled);
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
}

// --- CreateNetwork ------------------------------------------------------------

TEST_F(DockerTest, CreateNetworkAcceptsAnExistingOne) {
  ASSERT_TRUE(docker().CreateNetwork(ctx_).ok());
  core::Status again = docker().CreateNetwork(ctx_);
  EXPECT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(daemon_->HasNetwork("tembra-network"));
  auto creates = daemon_->RequestsTo("POST", "/networks/create");
  ASSERT_EQ(creates.size(), 2u);
  // The body names the network and the bridge driver and nothing else.
  EXPECT_EQ(json::parse(creates[0].body), json({{"Name", "tembra-network"}, {"Driver", "bridge"}}));
  EXPECT_EQ(creates[0].Header("Content-Type"), "application/json");
  // Network creation reports no progress.
  EXPECT_EQ(Message(), "");
}

TEST_F(DockerTest, CreateNetworkReportsOtherRefusals) {
  // A refusal other than an existing network is reported with the daemon's message and "Please try
  // again".
  daemon_->server().Handle("POST", "/v1.44/networks/create", [](const HttpRequest&, ResponseWriter& w) {
    w.SendJson(403, {{"message", "operation is not permitted on predefined tembra-network network"}});
  });
  core::Status status = docker().CreateNetwork(ctx_);
  EXPECT_EQ(status.error(),
            "Error response from daemon: operation is not permitted on predefined tembra-network network");
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
}

// --- StartContainer and the health wait ------------------------------------------

class DockerStartTest : public DockerTest {
 protected:
  void SetUp() override {
    DockerTest::SetUp();
    Provision();
    ASSERT_TRUE(Create("tembra-redis").ok());
  }
  // A second service with its own poll count, leaving the fixture's docker() as it was.
  DockerService WithPolls(int polls) {
    DockerOptions options = Options();
    options.health.polls = polls;
    return Connect(options);
  }
  std::size_t Count(const std::string& method, const std::string& path) {
    return daemon_->RequestsTo(method, path).size();
  }
};

// One poll reads the last log line (stdout and stderr, tail=1) and inspects once; a healthy
// verdict ends the wait after that single round.
TEST_F(DockerStartTest, HealthyAtTheFirstPollShowsTheLastLogLine) {
  daemon_->SetHealth("tembra-redis", {.statuses = {"healthy"}, .logs = {"Ready to accept connections tcp\n"}});
  core::Status status = docker().StartContainer(ctx_, "tembra-redis", on_message_);
  ASSERT_TRUE(status.ok()) << status.error();
  // The log line is reported as it arrived, trailing newline included.
  EXPECT_EQ(Message(), "Ready to accept connections tcp\n");
  EXPECT_EQ(daemon_->GetContainer("tembra-redis")->status, "running");

  auto logs = daemon_->RequestsTo("GET", "/containers/tembra-redis/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].raw_query, "stdout=1&stderr=1&tail=1");
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/json"), 1u);
  auto starts = daemon_->RequestsTo("POST", "/containers/tembra-redis/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].target, "/v1.44/containers/tembra-redis/start");
  // The start request carries no body.
  EXPECT_EQ(starts[0].body, "");
}

// One inspection per scripted status: two "starting" rounds and then "healthy" make three, and the
// wait stops at the verdict.
TEST_F(DockerStartTest, WaitsThroughTheStartPeriod) {
  daemon_->SetHealth("tembra-redis",
                     {.statuses = {"starting", "starting", "healthy"}, .logs = {"one\n", "two\n", "three\n"}});
  core::Status status = docker().StartContainer(ctx_, "tembra-redis", on_message_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/json"), 3u);
  EXPECT_EQ(Message(), "three\n");
}

// The error names the output of the last health check: "-" with no checks recorded, the last of
// several, and nothing after the colon for an empty output.
TEST_F(DockerStartTest, UnhealthyNamesTheLastCheck) {
  struct Case {
    std::vector<std::string> outputs;
    const char* error;
  };
  for (const Case& c : {Case{{}, "Container is unhealthy: -"},
                        Case{{"first try", "curl: (7) Failed to connect to localhost port 9103"},
                             "Container is unhealthy: curl: (7) Failed to connect to localhost port 9103"},
                        Case{{""}, "Container is unhealthy: "}}) {
    daemon_->SetHealth("tembra-redis", {.statuses = {"starting", "unhealthy"}, .outputs = c.outputs});
    // Stops the container left running by the previous case; in the first case it was never
    // started, so a failed stop is accepted when it is not running.
    ASSERT_TRUE(docker().StopContainer(ctx_, "tembra-redis").ok() ||
                daemon_->GetContainer("tembra-redis")->status != "running");
    core::Status status = docker().StartContainer(ctx_, "tembra-redis", on_message_);
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
  }
}

// With no verdict, each of the 7 polls sends one log request and one inspection, and the error has
// no check output.
TEST_F(DockerStartTest, NoVerdictAfterAllPolls) {
  daemon_->SetHealth("tembra-redis", {.statuses = {"starting"}});
  core::Status status = WithPolls(7).StartContainer(ctx_, "tembra-redis", on_message_);
  EXPECT_EQ(status.error(), "Container is unhealthy");
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/json"), 7u);
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/logs"), 7u);
  EXPECT_EQ(Message(), "starting") << "an empty log leaves the message";
}

// The first two inspections get 500 and every log stream is cut after "partial line"; both
// failures only use up polls, and the third inspection finds the container healthy.
TEST_F(DockerStartTest, FailedLogAndInspectRequestsOnlyUseUpPolls) {
  daemon_->SetHealth("tembra-redis", {.statuses = {"healthy"}});
  std::atomic<int> inspections{0};
  daemon_->server().Handle("GET", "/v1.44/containers/tembra-redis/json", [&](const HttpRequest&, ResponseWriter& w) {
    if (++inspections < 3) return w.SendJson(500, {{"message", "busy"}});
    w.SendJson(200, {{"State", {{"Health", {{"Status", "healthy"}}}}}});
  });
  daemon_->server().Handle("GET", "/v1.44/containers/tembra-redis/logs", [](const HttpRequest&, ResponseWriter& w) {
    w.Begin(200, ResponseWriter::Framing::kChunked);
    w.Write("partial line");
    w.Cut();
  });
  core::Status status = docker().StartContainer(ctx_, "tembra-redis", on_message_);
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(inspections, 3);
  // Bytes read before the cut are still reported as the log line.
  EXPECT_EQ(Message(), "partial line");
}

TEST_F(DockerStartTest, ALongLogLineArrivesInPieces) {
  // 2 x 1024 bytes and a tail of 10: the tail is the last piece shown. Set
  // whole, the line would show as "... " and its last 128 bytes.
  const std::string line = std::string(1024, 'a') + std::string(1024, 'b') + "0123456789";
  daemon_->SetHealth("tembra-redis", {.statuses = {"healthy"}, .logs = {line}});
  ASSERT_TRUE(docker().StartContainer(ctx_, "tembra-redis", on_message_).ok());
  EXPECT_EQ(Message(), "0123456789");
}

// Cancelling during the third inspection stops every later request while the remaining of 40 polls
// still run their waits, so the wait still ends without a verdict.
TEST_F(DockerStartTest, AContextThatEndsStopsTheRequestsButNotThePolls) {
  daemon_->SetHealth("tembra-redis", {.statuses = {"starting"}});
  core::Context step = ctx_.WithCancel();
  std::atomic<int> inspections{0};
  daemon_->server().Handle("GET", "/v1.44/containers/tembra-redis/json", [&](const HttpRequest&, ResponseWriter& w) {
    if (++inspections == 3) step.Cancel();
    w.SendJson(200, {{"State", {{"Health", {{"Status", "starting"}}}}}});
  });
  core::Status status = WithPolls(40).StartContainer(step, "tembra-redis", on_message_);
  EXPECT_EQ(status.error(), "Container is unhealthy");
  EXPECT_EQ(inspections, 3) << "no request after the context ended";
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/logs"), 3u);
}

// An empty status script gives a container with no health record; the first inspection ends the
// wait with its own error.
TEST_F(DockerStartTest, AContainerWithoutAHealthRecordFailsAtOnce) {
  daemon_->SetHealth("tembra-redis", {.statuses = {}});
  core::Status status = docker().StartContainer(ctx_, "tembra-redis", on_message_);
  EXPECT_EQ(status.error(), "Container reports no health check");
  EXPECT_EQ(status.hints(), core::Hints{"Please try again"});
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/json"), 1u);
}

TEST_F(DockerStartTest, RefusedStarts) {
  // With host port 6379 taken, the fake refuses the start and the container stays in "created".
  daemon_->OccupyHostPort(6379);
  core::Status taken = docker().StartContainer(ctx_, "tembra-redis", on_message_);
  EXPECT_NE(taken.error().find("Bind for 0.0.0.0:6379 failed: port is already allocated"), std::string::npos)
      << taken.error();
  EXPECT_EQ(taken.hints(), core::Hints{"Please try again"});
  EXPECT_EQ(daemon_->GetContainer("tembra-redis")->status, "created");
  // A refused start ends the operation before any inspection.
  EXPECT_EQ(Count("GET", "/containers/tembra-redis/json"), 0u) << "no health wait after a refused start";

  // A container the daemon does not know is refused with its message and the same hint.
  core::Status missing = docker().StartContainer(ctx_, "tembra-api", on_message_);
  EXPECT_EQ(missing.error(), "Error response from daemon: No such container: tembra-api");
  EXPECT_EQ(missing.hints(), core::Hints{"Please try again"});
}

TEST_F(DockerStartTest, ContainerNamesStayOnePathSegment) {
  // Slashes in the name are percent-encoded, so the request stays on one container path and does
  // not leave /containers/.
  core::Status status = docker().StartContainer(ctx_, "../../images/x", on_message_);
  EXPECT_FALSE(status.ok());
  auto requests = daemon_->Requests();
  EXPECT_EQ(requests.back().target, "/v1.44/containers/..%2F..%2Fimages%2Fx/start");
}

// --- StopContainer and RemoveContainer -------------------------------------------

TEST_F(DockerStartTest, StopSendsSigtermAndReportsAStoppedContainer) {
  // SIGTERM is the only parameter: no t, so the daemon's own stop time-out applies.
  ASSERT_TRUE(docker().StartContainer(ctx_, "tembra-redis", on_message_).ok());
  SetMessage("kept");
  ASSERT_TRUE(docker().StopContainer(ctx_, "tembra-redis").ok());
  auto stops = daemon_->RequestsTo("POST", "/containers/tembra-redis/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].raw_query, "signal=SIGTERM") << "no time-out parameter";
  EXPECT_EQ(daemon_->GetContainer("tembra-redis")->status, "exited");

  // A second stop is refused by the fake as already stopped; stop and remove refusals carry the
  // no-strict hint.
  core::Status again = docker().StopContainer(ctx_, "tembra-redis");
  EXPECT_EQ(again.error(), "Error response from daemon: container already stopped");
  EXPECT_EQ(again.hints(), core::Hints{"Please try again in no-strict mode"});

  core::Status missing = docker().StopContainer(ctx_, "tembra-api");
  EXPECT_EQ(missing.error(), "Error response from daemon: No such container: tembra-api");
  // Stopping reports no progress, so the seeded message is kept.
  EXPECT_EQ(Message(), "kept");
}

// force=1 alone removes a running container without removing its volumes or links.
TEST_F(DockerStartTest, RemoveForcesARunningContainerOut) {
  ASSERT_TRUE(docker().StartContainer(ctx_, "tembra-redis", on_message_).ok());
  ASSERT_TRUE(docker().RemoveContainer(ctx_, "tembra-redis").ok());
  EXPECT_FALSE(daemon_->GetContainer("tembra-redis").has_value());
  auto removes = daemon_->RequestsTo("DELETE", "/containers/tembra-redis");
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].raw_query, "force=1") << "no volumes, no links";

  core::Status again = docker().RemoveContainer(ctx_, "tembra-redis");
  EXPECT_EQ(again.error(), "Error response from daemon: No such container: tembra-redis");
  EXPECT_EQ(again.hints(), core::Hints{"Please try again in no-strict mode"});
}

// --- The container catalogue ------------------------------------------------------

// The members the Docker Engine API 1.44 defines for a create request.
const std::set<std::string> kContainerConfigKeys = {"Hostname",        "Domainname",   "User",
                                                    "AttachStdin",     "AttachStdout", "AttachStderr",
                                                    "ExposedPorts",    "Tty",          "OpenStdin",
                                                    "StdinOnce",       "Env",          "Cmd",
                                                    "Healthcheck",     "ArgsEscaped",  "Image",
                                                    "Volumes",         "WorkingDir",   "Entrypoint",
                                                    "NetworkDisabled", "MacAddress",   "OnBuild",
                                                    "Labels",          "StopSignal",   "StopTimeout",
                                                    "Shell",           "HostConfig",   "NetworkingConfig"};
// Members of a health check as the API defines them.
const std::set<std::string> kHealthConfigKeys = {"Test",    "Interval",    "Timeout",
                                                 "Retries", "StartPeriod", "StartInterval"};
// Members of one network endpoint as the API defines them.
const std::set<std::string> kEndpointSettingsKeys = {
    "IPAMConfig", "Links",       "MacAddress",  "Aliases",           "NetworkID",           "EndpointID", "Gateway",
    "IPAddress",  "IPPrefixLen", "IPv6Gateway", "GlobalIPv6Address", "GlobalIPv6PrefixLen", "DriverOpts", "DNSNames"};

// Checks only that every key present is allowed, not that any key is there; a non-object ends just
// this helper at its assertion.
void ExpectKeysWithin(const json& object, const std::set<std::string>& allowed, const std::string& where) {
  ASSERT_TRUE(object.is_object()) << where;
  for (const auto& [key, value] : object.items()) EXPECT_TRUE(allowed.count(key)) << where << " has " << key;
}

// The redis create body in full: name in the query, a JSON body, every member within the API's
// set.
TEST_F(DockerTest, RedisBodyFieldByField) {
  Provision();
  ASSERT_TRUE(Create("tembra-redis").ok());
  auto creates = daemon_->RequestsTo("POST", "/containers/create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].target, "/v1.44/containers/create?name=tembra-redis");
  EXPECT_EQ(creates[0].Header("Content-Type"), "application/json");
  const json body = json::parse(creates[0].body);

  ExpectKeysWithin(body, kContainerConfigKeys, "body");
  EXPECT_EQ(body["User"], "root");
  EXPECT_EQ(body["Image"], "tembra/redis:latest");
  EXPECT_EQ(body["Tty"], true);
  EXPECT_EQ(body["OpenStdin"], false);
  EXPECT_EQ(body["AttachStdin"], false);
  EXPECT_EQ(body["AttachStdout"], false);
  EXPECT_EQ(body["AttachStderr"], false);
  // Cmd, Entrypoint and ExposedPorts are left out of the body, not sent empty.
  EXPECT_FALSE(body.contains("Cmd"));
  EXPECT_FALSE(body.contains("Entrypoint"));
  EXPECT_FALSE(body.contains("ExposedPorts"));
  EXPECT_EQ(body["Env"], json::array());
  EXPECT_EQ(body["Labels"], json({{"com.docker.compose.project", "tembra"}, {"com.docker.compose.service", "redis"}}));

  const json& health = body["Healthcheck"];
  ExpectKeysWithin(health, kHealthConfigKeys, "Healthcheck");
  EXPECT_EQ(health["Test"], json({"CMD", "redis-cli", "ping"}));
  // Health check durations are nanoseconds: 4'000'000'000 is 4s.
  EXPECT_EQ(health["Interval"], 4'000'000'000LL);
  EXPECT_EQ(health["Timeout"], 4'000'000'000LL);
  EXPECT_EQ(health["StartPeriod"], 4'000'000'000LL);
  EXPECT_EQ(health["Retries"], 4);
  // StartInterval is never set.
  EXPECT_FALSE(health.contains("StartInterval"));

  const json& host = body["HostConfig"];
  EXPECT_EQ(host["RestartPolicy"], json({{"Name", "on-failure"}, {"MaximumRetryCount", 1}}));
  EXPECT_EQ(host["PortBindings"], json::parse(R"({"6379/tcp":[{"HostIp":"0.0.0.0","HostPort":"6379"}]})"));
  // Redis keeps its data under the volume's .qv/redis directory.
  EXPECT_EQ(host["Binds"], json({"/home/u/.korvan/volume/.qv/redis:/bitnami/redis/data"}));

  // The container joins only the engine network, with its container name and service name as
  // aliases.
  const json& endpoints = body["NetworkingConfig"]["EndpointsConfig"];
  ASSERT_EQ(endpoints.size(), 1u);
  const json& endpoint = endpoints["tembra-network"];
  ExpectKeysWithin(endpoint, kEndpointSettingsKeys, "EndpointSettings");
  EXPECT_EQ(endpoint["NetworkID"], "tembra-network");
  EXPECT_EQ(endpoint["Aliases"], json({"tembra-redis", "redis"}));
  EXPECT_EQ(endpoint["DNSNames"], json({"redis"}));
  EXPECT_EQ(Message(), "");
}

// The other six containers, one create each on a single provisioned daemon; each has its own name,
// so no create conflicts with an earlier one.
TEST_F(DockerTest, EveryContainerOfTheCatalogue) {
  Provision();
  struct Case {
    std::string_view name;
    json test;
    long long interval_s, start_period_s;
    int retries;
    json env, binds, ports;
  };
  const std::string v = kVolume;
  // Converts the table's seconds to the nanoseconds the body holds: ns(16) is 16'000'000'000.
  auto ns = [](long long s) { return s * 1'000'000'000LL; };
  auto curl = [](const char* url) { return json({"CMD", "curl", "-f", "-s", url}); };
  auto port = [](const char* key, const char* host_port) {
    return json{{key, json::array({{{"HostIp", "0.0.0.0"}, {"HostPort", host_port}}})}};
  };
  const std::vector<Case> cases = {
      {"tembra-syslog", json({"CMD", "sh", "-c", "timeout 2 nc -vz -u localhost 601 || exit 1"}), 4, 4, 4,
       json::array(), json::array(), port("601/udp", "601")},
      {"tembra-api", curl("http://localhost:9103/healthcheck/"), 4, 4, 4,
       json({"TMB_API_VOLUME=" + v, "TMB_API_SECRET_KEY_RW=s3cr3t", "TMB_API_SECRET_KEY_RO=s3cr3t"}),
       json({"/var/run/docker.sock:/var/run/docker.sock", v + ":/volume"}), port("9103/tcp", "9103")},
      {"tembra-storage", curl("http://localhost:9104/healthcheck/"), 4, 4, 8,
       json({"TMB_STORAGE_SECRET_KEY_RW=s3cr3t", "TMB_STORAGE_SECRET_KEY_RO=s3cr3t"}), json({v + ":/volume"}),
       port("9104/tcp", "9104")},
      {"tembra-sync", curl("http://localhost:9105/healthcheck/"), 4, 4, 4,
       json({"TMB_SYNC_SECRET_KEY_RW=s3cr3t", "TMB_SYNC_SECRET_KEY_RO=s3cr3t", "TMB_SYNC_MAX_OPS=4"}),
       json({v + ":/volume"}), port("9105/tcp", "9105")},
      {"tembra-orchestrator", curl("http://localhost:9107/healthcheck/"), 4, 4, 4, json::array(), json::array(),
       port("9107/tcp", "9107")},
      {"tembra-proxy", curl("http://localhost/healthcheck/"), 16, 16, 32,
       json({"TMB_PROXY_SECRET_KEY_RW=s3cr3t", "TMB_PROXY_SECRET_KEY_RO=s3cr3t",
             "TMB_PROXY_EXTENSIONS=proxy,storage,sync,orchestrator",
             "TMB_PROXY_COMPUTE_UNIT_POINTER=", "TMB_PROXY_HTTPS=false"}),
       json({v + ":/volume"}), port("80/tcp", "80")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Looks the row up by name; every name in the table is in kEngine.
    const EngineContainer& container =
        *std::find_if(kEngine.begin(), kEngine.end(), [&](const auto& row) { return row.name == c.name; });
    core::Status status = Create(c.name);
    ASSERT_TRUE(status.ok()) << status.error();
    // Requests pile up across cases, so back() is this case's create.
    auto creates = daemon_->RequestsTo("POST", "/containers/create");
    ASSERT_FALSE(creates.empty());
    EXPECT_EQ(creates.back().Query("name"), std::string(container.name));
    const json body = json::parse(creates.back().body);
    ExpectKeysWithin(body, kContainerConfigKeys, "body");
    EXPECT_EQ(body["User"], "root");
    EXPECT_EQ(body["Tty"], true);
    EXPECT_EQ(body["Image"], std::string(container.image));
    EXPECT_EQ(body["Healthcheck"]["Test"], c.test);
    EXPECT_EQ(body["Healthcheck"]["Interval"], ns(c.interval_s));
    EXPECT_EQ(body["Healthcheck"]["Timeout"], ns(4));
    EXPECT_EQ(body["Healthcheck"]["StartPeriod"], ns(c.start_period_s));
    EXPECT_EQ(body["Healthcheck"]["Retries"], c.retries);
    EXPECT_EQ(body["Env"], c.env);
    EXPECT_EQ(body["HostConfig"]["Binds"], c.binds);
    EXPECT_EQ(body["HostConfig"]["PortBindings"], c.ports);
    EXPECT_EQ(body["HostConfig"]["RestartPolicy"], json({{"Name", "on-failure"}, {"MaximumRetryCount", 1}}));
    EXPECT_EQ(body["Labels"]["com.docker.compose.project"], "tembra");
    EXPECT_EQ(body["Labels"]["com.docker.compose.service"], std::string(container.service));
    // Only tembra-api carries a third label, the project's working_dir.
    EXPECT_EQ(body["Labels"].size(), container.name == "tembra-api" ? 3u : 2u);
    const json& endpoint = body["NetworkingConfig"]["EndpointsConfig"]["tembra-network"];
    EXPECT_EQ(endpoint["Aliases"], json({container.name, container.service}));
    EXPECT_EQ(endpoint["DNSNames"], json({container.service}));
  }
}

// On a Windows daemon the API container binds the named pipe onto its /var/run/docker.sock, and
// its working_dir label is the volume's parent directory.
TEST_F(DockerTest, ApiCoreLabelAndSocketOnAWindowsDaemon) {
  daemon_->SetVersion("1.44", "windows");
  Provision();
  ASSERT_TRUE(Create("tembra-api").ok());
  const json body = OnlyCreateBody();
  EXPECT_EQ(body["Labels"]["com.docker.compose.project.working_dir"], "/home/u/.korvan");
  EXPECT_EQ(body["HostConfig"]["Binds"][0], "//./pipe/docker_engine:/var/run/docker.sock");
}

// HTTPS on adds port 443 beside 80; the compute unit pointer and the HTTPS flag are the fourth and
// fifth Env entries.
TEST_F(DockerTest, ProxyPortsFollowHttps) {
  Provision();
  ASSERT_TRUE(Create("tembra-proxy",
                     [&] {
                       EngineSettings settings = Settings();
                       settings.extensions = "proxy";
                       settings.compute_unit_pointer = "unit-7";
                       settings.https = Https::kOn;
                       return settings;
                     }())
                  .ok());
  const json body = OnlyCreateBody();
  EXPECT_EQ(body["HostConfig"]["PortBindings"], json::parse(R"({"80/tcp":[{"HostIp":"0.0.0.0","HostPort":"80"}],
                            "443/tcp":[{"HostIp":"0.0.0.0","HostPort":"443"}]})"));
  EXPECT_EQ(body["Env"][3], "TMB_PROXY_COMPUTE_UNIT_POINTER=unit-7");
  EXPECT_EQ(body["Env"][4], "TMB_PROXY_HTTPS=true");
}

TEST_F(DockerTest, RefusedCreates) {
  // Without the network and the image, then twice under one name.
  core::Status no_network = Create("tembra-syslog");
  // Every refused create carries this one hint, whatever the daemon's reason.
  const core::Hints down_up = {"Please try to down in no-strict mode and try up again"};
  EXPECT_FALSE(no_network.ok());
  EXPECT_EQ(no_network.hints(), down_up);

  ASSERT_TRUE(docker().CreateNetwork(ctx_).ok());
  // With the network in place the missing image is now the refusal.
  core::Status no_image = Create("tembra-syslog");
  EXPECT_EQ(no_image.error(), "Error response from daemon: No such image: tembra/syslog:latest");
  EXPECT_EQ(no_image.hints(), down_up);

  daemon_->AddLocalImage("tembra/syslog:latest");
  ASSERT_TRUE(Create("tembra-syslog").ok());
  // A second create under a name in use is refused as a conflict.
  core::Status twice = Create("tembra-syslog");
  EXPECT_NE(twice.error().find("Conflict. The container name \"/tembra-syslog\" is already in use"), std::string::npos)
      << twice.error();
  EXPECT_EQ(twice.hints(), down_up);
  // The refused create leaves the first container as the only one.
  EXPECT_EQ(daemon_->ContainerNames(), std::vector<std::string>{"tembra-syslog"});
}

// One run of every operation: each request uses the /v1.44/ prefix and none carries an Expect
// header, bodies included.
TEST_F(DockerTest, EveryRequestUsesTheFixedApiPrefix) {
  daemon_->AddImage("tembra/redis:latest");
  DockerService& d = docker();
  ASSERT_TRUE(d.PullImage(ctx_, "tembra/redis:latest", on_message_).ok());
  ASSERT_TRUE(d.CreateNetwork(ctx_).ok());
  ASSERT_TRUE(Create("tembra-redis").ok());
  ASSERT_TRUE(d.StartContainer(ctx_, "tembra-redis", on_message_).ok());
  ASSERT_TRUE(d.StopContainer(ctx_, "tembra-redis").ok());
  ASSERT_TRUE(d.RemoveContainer(ctx_, "tembra-redis").ok());
  for (const auto& request : daemon_->Requests()) {
    EXPECT_EQ(request.target.rfind("/v1.44/", 0), 0u) << request.target;
    EXPECT_FALSE(request.Header("Expect").has_value()) << request.target;
  }
  // One request per step: a single healthy poll is one log request and one inspection.
  EXPECT_EQ(daemon_->Requests().size(), 9u) << "version, pull, network, create, start, logs, inspect, stop, remove";
}

// --- Time limits -------------------------------------------------------------------

// How the daemon fails to answer one request.
enum class Stall {
  kSilent,       // accepts the request and never answers it
  kAfterHead,    // answers 200 and a first piece of the stream, then nothing
  kFirstSilent,  // never answers the first such request; the later ones at once
};

// The operation that sends the stalled request.
enum class Operation { kConnect, kPull, kCreateNetwork, kCreateContainer, kStart, kStop, kRemove };

// What an operation whose request stalled must come to.
struct StallOutcome {
  // Exactly this error; when `reason` is set instead, the transport's failure
  // of the stalled request with that reason; neither: success.
  const char* error = nullptr;
  // Matched within the error text, after the "<METHOD> <url>: " prefix the test checks.
  const char* reason = nullptr;
  core::Hints hints{};
  // The progress message afterwards, when it matters.
  const char* message = nullptr;
};

// No error expected; `message` is the progress line afterwards when it matters.
StallOutcome Succeeds(const char* message = nullptr) { return {.message = message}; }
// Exactly `error`, with `hints`.
StallOutcome Fails(const char* error, core::Hints hints) { return {.error = error, .hints = std::move(hints)}; }
// A transport failure of the stalled request whose text holds `reason`.
StallOutcome FailsInTransport(const char* reason, core::Hints hints, const char* message = nullptr) {
  return {.reason = reason, .hints = std::move(hints), .message = message};
}

// One stalled route: which operation sends it, how it stalls, which limit must end it and what the
// operation comes to.
struct StallCase {
  const char* name;
  Operation operation;
  const char* method;
  // The prefix is added by StallRoute for the route and by the test for the expected error.
  const char* path;  // after the "/v1.44" prefix
  Stall stall;
  // What a kAfterHead stream holds before it stalls.
  std::string piece;
  // The limit that must have run out first: the operation took at least this.
  std::chrono::milliseconds limit;
  StallOutcome outcome;
};

// Names the case in gtest's messages.
void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

// The transport's wording when a request's overall limit runs out.
constexpr char kTimedOut[] = "Operation timed out after";
// The transport's wording when a stream stays idle past stream_idle.
constexpr char kTooSlow[] = "Operation too slow";
// The limits of these tests, each of its own length so that the one that ran
// out shows in the time taken.
const DockerLimits kShortLimits{.version = 200ms, .request = 300ms, .stop = 600ms, .stream_idle = 1s};
// The step's deadline: far beyond the limits, as up's steps are. Without its
// limit an operation runs into it, which ends the test instead of a hang.
constexpr auto kStepDeadline = 20s;

// A daemon that stops answering halfway through a request fails that request
// at its limit, as any failed request of its kind fails; up and down do not
// wait for it for ever.
class DockerStallTest : public DockerTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  // Two polls, so a log or an inspection that stalls in the first poll leaves a second that can
  // still find the container healthy.
  DockerOptions LimitedOptions() {
    DockerOptions options = Options();
    options.limits = kShortLimits;
    options.health.polls = 2;
    return options;
  }

  // What the operation needs in place before its request stalls.
  void Prepare(Operation operation) {
    // The connect case builds its own service in Run; the fixture's is not needed.
    if (operation == Operation::kConnect) return;
    // Replaces the fixture's service with one under the short limits, connected before the route
    // stalls so the version request is answered.
    docker_ = std::make_unique<DockerService>(Connect(LimitedOptions()));
    // The start cases need a created container to start.
    if (operation == Operation::kStart) {
      Provision();
      ASSERT_TRUE(Create("tembra-redis").ok());
    }
  }

  // Registers a handler for the case's route in place of the fake's own.
  void StallRoute(const StallCase& c) {
    // Shared so every copy of the handler sees the same flag; exchange(false) is true only on the
    // first call.
    auto first = std::make_shared<std::atomic<bool>>(true);
    daemon_->server().Handle(c.method, std::string("/v1.44") + c.path,
                             [stall = c.stall, piece = c.piece, first](const HttpRequest&, ResponseWriter& w) {
                               // Sends the 200 head and one piece, then falls through to the
                               // sleep: a stream that started and then goes silent.
                               if (stall == Stall::kAfterHead) {
                                 if (!w.Begin(200, ResponseWriter::Framing::kChunked)) return;
                                 (void)w.Write(piece);
                               } else if (stall == Stall::kFirstSilent && !first->exchange(false)) {
                                 // Later requests get a healthy inspection at once, so the second
                                 // poll ends the wait.
                                 return w.SendJson(200, {{"State", {{"Health", {{"Status", "healthy"}}}}}});
                               }
                               (void)w.Sleep(60s);
                             });
  }

  // Sends the case's operation under the step's context.
  core::Status Run(Operation operation, const core::Context& step) {
    switch (operation) {
      case Operation::kConnect:
        return MakeDockerService(step, LimitedOptions(), bin_).status();
      case Operation::kPull:
        return docker().PullImage(step, "tembra/redis:latest", on_message_);
      case Operation::kCreateNetwork:
        return docker().CreateNetwork(step);
      case Operation::kCreateContainer: {
        // Takes the catalogue's first row as the redis container.
        const EngineContainer& redis = kEngine[0];
        return docker().CreateContainer(step, redis.define(redis, Settings()));
      }
      case Operation::kStart:
        return docker().StartContainer(step, "tembra-redis", on_message_);
      case Operation::kStop:
        return docker().StopContainer(step, "tembra-redis");
      case Operation::kRemove:
        return docker().RemoveContainer(step, "tembra-redis");
    }
    return core::Fail("no such operation");
  }
};

// The operation must end with the outcome of any failed request of its kind, no sooner than the
// limit that should have ended it and well before the step's deadline.
TEST_P(DockerStallTest, TheRequestEndsAtItsLimit) {
  const StallCase& c = GetParam();
  Prepare(c.operation);
  StallRoute(c);
  SetMessage("before");
  const auto start = std::chrono::steady_clock::now();
  const core::Status status = Run(c.operation, ctx_.WithTimeout(kStepDeadline));
  const auto took = std::chrono::steady_clock::now() - start;

  const StallOutcome& expected = c.outcome;
  if (expected.reason != nullptr) {
    // The expected prefix "<METHOD> <host>/v1.44<path>: ", then the reason within the text.
    const std::string request = fmt::format("{} {}/v1.44{}: ", c.method, daemon_->host(), c.path);
    EXPECT_EQ(status.error().rfind(request, 0), 0u) << status.error();
    EXPECT_NE(status.error().find(expected.reason), std::string::npos) << status.error();
  } else if (expected.error != nullptr) {
    EXPECT_EQ(status.error(), expected.error);
  } else {
    EXPECT_TRUE(status.ok()) << status.error();
  }
  EXPECT_EQ(status.hints(), expected.hints);
  if (expected.message != nullptr) {
    EXPECT_EQ(Message(), expected.message);
  }
  // libcurl may end a transfer a millisecond before its limit.
  EXPECT_GE(took, c.limit - 10ms);
  // Under 10s shows that a limit, not the 20s step deadline, ended the operation.
  EXPECT_LT(took, kStepDeadline / 2);
}

// Hint of failures the user can simply repeat.
const core::Hints kTryAgain = {"Please try again"};
// Hint of stop and remove refusals and failures.
const core::Hints kNoStrict = {"Please try again in no-strict mode"};

// Pulls and log streams have no overall limit, so they end at the 1s idle limit with kTooSlow. A
// pull with no answer at all carries the internet hint; one that stalls after its first piece
// carries "Please try again" and keeps its 25.00%.
std::vector<StallCase> StallCases() {
  const core::Hints down_up = {"Please try to down in no-strict mode and try up again"};
  const core::Hints internet = {"Please check the internet connection"};
  // One quarter of a layer: the Downloading 25.00% the stalled pull must leave shown.
  const std::string pull_piece = Line(Layer("a", "Downloading", 50, 200));
  const char* log_piece = "Ready to accept connections";
  const StallOutcome unreachable = Fails("Filed to connect to the Docker daemon", kConnectHints);
  const auto& limits = kShortLimits;
  return {
      {"Version", Operation::kConnect, "GET", "/version", Stall::kSilent, "", limits.version, unreachable},
      {"PullWithoutAnswer", Operation::kPull, "POST", "/images/create", Stall::kSilent, "", limits.stream_idle,
       FailsInTransport(kTooSlow, internet, "before")},
      {"PullStalledStream", Operation::kPull, "POST", "/images/create", Stall::kAfterHead, pull_piece,
       limits.stream_idle, FailsInTransport(kTooSlow, kTryAgain, "Downloading 25.00%")},
      {"NetworkCreate", Operation::kCreateNetwork, "POST", "/networks/create", Stall::kSilent, "", limits.request,
       FailsInTransport(kTimedOut, kTryAgain)},
      {"ContainerCreate", Operation::kCreateContainer, "POST", "/containers/create", Stall::kSilent, "", limits.request,
       FailsInTransport(kTimedOut, down_up)},
      {"Start", Operation::kStart, "POST", "/containers/tembra-redis/start", Stall::kSilent, "", limits.request,
       FailsInTransport(kTimedOut, kTryAgain, "before")},
      // A log or an inspection that runs out only uses up its poll: the next
      // inspection finds the container healthy.
      {"LogsWithoutAnswer", Operation::kStart, "GET", "/containers/tembra-redis/logs", Stall::kSilent, "",
       limits.stream_idle, Succeeds("starting")},
      {"LogsStalledStream", Operation::kStart, "GET", "/containers/tembra-redis/logs", Stall::kAfterHead, log_piece,
       limits.stream_idle, Succeeds(log_piece)},
      {"Inspect", Operation::kStart, "GET", "/containers/tembra-redis/json", Stall::kFirstSilent, "", limits.request,
       Succeeds()},
      {"Stop", Operation::kStop, "POST", "/containers/tembra-redis/stop", Stall::kSilent, "", limits.stop,
       FailsInTransport(kTimedOut, kNoStrict)},
      {"Remove", Operation::kRemove, "DELETE", "/containers/tembra-redis", Stall::kSilent, "", limits.request,
       FailsInTransport(kTimedOut, kNoStrict)},
  };
}

// Names each instance after its case, as in TheRequestEndsAtItsLimit/Stop.
INSTANTIATE_TEST_SUITE_P(EveryRequest, DockerStallTest, ::testing::ValuesIn(StallCases()),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace service
