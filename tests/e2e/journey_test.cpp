// A user's whole journey with the built test binary on a terminal, against
// tembra-sim in a private network: sign in, find a flow, compose it, bring
// the engine up, run the flow, look at it, open a session, stop and
// terminate it, take the engine down and sign out. Checked as the user
// sees it: the screen, standard error, exit codes and the configuration
// file after every command; then the ways the journey goes wrong, Ctrl-C in
// the middle, and the simulator's memory over repeated journeys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/context.h"
#include "net/http_client.h"
#include "secret/encryption.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

using Config = std::map<std::string, std::string>;
using LineMatcher = ::testing::Matcher<const std::string&>;
using Args = std::vector<std::string>;

// The seed's signed-in user of the flow platform.
constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "demo-password";
constexpr char kToken[] = "sim-token-ann";

// A flow file of the test's own, for the commands that need one without
// composing it first.
constexpr char kShopFlow[] = "name: shop\nservices:\n  web:\n    image: nginx:1\n";

// Values the configuration keeps encrypted.
const char* const kEncryptedKeys[] = {"tembra-user-token", "secret"};

const std::regex& Sgr() {
  static const std::regex sgr(R"(\x1b\[[0-9;]*m)");
  return sgr;
}

bool HasColour(const std::string& text) { return std::regex_search(text, Sgr()); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const Args& args) {
  std::string joined = "tembra";
  for (const auto& arg : args) joined += " " + arg;
  return joined;
}

// The cursor is visible when the command has ended: shown again after the
// last time it was hidden.
::testing::AssertionResult CursorShownAtTheEnd(const std::string& out) {
  const auto hidden = out.rfind("\x1b[?25l");
  if (hidden == std::string::npos) return ::testing::AssertionFailure() << "the cursor was never hidden";
  if (out.find("\x1b[?25h", hidden) == std::string::npos) {
    return ::testing::AssertionFailure() << "the cursor stays hidden after: "
                                         << ::testing::PrintToString(out.substr(hidden > 200 ? hidden - 200 : 0));
  }
  return ::testing::AssertionSuccess();
}

// Whether a progress line is on screen: the cursor hidden and not yet shown.
bool LineIsLive(const std::string& out) {
  const auto hidden = out.rfind("\x1b[?25l");
  return hidden != std::string::npos && out.find("\x1b[?25h", hidden) == std::string::npos;
}

// Every task header and every final step line on the screen was written in
// the task runner's colours: the name blue and bold, the counter blue,
// "[SKIPPED]" yellow; a finished step green, a failed one red.
::testing::AssertionResult ColouredAsOnATerminal(const std::string& out) {
  static const std::regex header(R"(^(\w+) (\d+/\d+)( \[SKIPPED\])?$)");
  int checked = 0;
  for (const std::string& line : test::ScreenLines(out)) {
    std::smatch m;
    std::string wanted;
    if (std::regex_match(line, m, header)) {
      wanted = "\x1b[34;1m" + m[1].str() + "\x1b[0m \x1b[34m" + m[2].str() + "\x1b[0m";
      if (m[3].matched) wanted += " \x1b[33m[SKIPPED]\x1b[0m";
    } else if (line.rfind("- ", 0) == 0 && line.size() > 5 && line.compare(line.size() - 5, 5, " [OK]") == 0) {
      wanted = "\x1b[32m" + line + "\x1b[0m";
    } else if (line.rfind("- ", 0) == 0 && line.size() > 9 && line.compare(line.size() - 9, 9, " [FAILED]") == 0) {
      wanted = "\x1b[31m" + line + "\x1b[0m";
    } else {
      continue;
    }
    ++checked;
    if (out.find(wanted) == std::string::npos) {
      return ::testing::AssertionFailure() << "not written as " << ::testing::PrintToString(wanted);
    }
  }
  if (checked == 0) return ::testing::AssertionFailure() << "no header and no step line";
  return ::testing::AssertionSuccess();
}

// `config` with the keys that every start of the tool stores.
Config WithAppKeys(Config config) {
  config.insert({{"app-gid", "1000"}, {"app-uid", "1000"}, {"app-user", "root"}});
  return config;
}

// VmRSS or VmHWM of a process, in kB; -1 when it cannot be read.
long MemoryKb(pid_t pid, const std::string& field) {
  for (const std::string& line : Lines(test::ReadFile("/proc/" + std::to_string(pid) + "/status"))) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

class JourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool reaches the engine at its fixed ports and the platforms at
    // the test build's: all in a network of this test's own.
    if (!test::EnterPrivateNetwork()) GTEST_SKIP() << test::kPrivateNetworkNeedsRoot;
    env_ = test::ToolEnvironment(dir_.path(), Socket());
    env_["TERM"] = "xterm";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    test::WriteFile(work_ + "/shop.yaml", kShopFlow);
    // The compute platform identity that a user keeps in the configuration.
    const test::RunResult identity = test::Run(test::SimBinary(), {"--print-identity"}, {});
    ASSERT_EQ(identity.exit_code, 0) << identity.err;
    ASSERT_EQ(mkdir(ConfigDir().c_str(), 0700), 0);
    test::WriteFile(ConfigDir() + "/config.yaml", identity.out);
  }

  // The simulator ends cleanly, whatever the tool did to it.
  void TearDown() override {
    if (sim_ != nullptr) {
      EXPECT_EQ(sim_->Stop(SIGTERM), 0) << sim_->Output();
    }
  }

  std::string Socket() const { return dir_ / "docker.sock"; }
  std::string Home() const { return dir_ / "home"; }
  std::string ConfigDir() const { return Home() + "/.korvan"; }

  enum class Memory { kAsBuilt, kMeasured };

  // With kMeasured, a simulator built with AddressSanitizer reuses freed
  // memory at once instead of holding it back for a while, so that what it
  // holds shows in its resident size; leaks it still reports at the end.
  void StartSimulator(const Args& faults = {}, Memory memory = Memory::kAsBuilt) {
    Args flags = {"--socket", Socket()};
    flags.insert(flags.end(), test::kQuickSim.begin(), test::kQuickSim.end());
    flags.insert(flags.end(), faults.begin(), faults.end());
    std::map<std::string, std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name); value != nullptr) env[name] = value;
    }
    if (memory == Memory::kMeasured) {
      std::string& options = env["ASAN_OPTIONS"];
      options += std::string(options.empty() ? "" : ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    }
    sim_ = std::make_unique<test::SimProcess>(flags, env);
    ASSERT_TRUE(sim_->WaitUntilServing()) << sim_->Output();
  }

  // The tool on a terminal of 80 columns, in the work directory.
  test::RunResult Tembra(const Args& args, std::function<void(int, const std::string&)> on_output = {}) const {
    test::ProgramOptions options{.env = env_, .pty = true, .on_output = std::move(on_output), .cwd = work_};
    if (!colour_) options.env["NO_COLOR"] = "1";
    return test::Run(test::TembraTestBinary(), args, options);
  }

  // The configuration file as keys and values, with the encrypted values
  // decrypted; a value that should be encrypted and is not fails the test.
  Config ReadConfig() const {
    Config config;
    try {
      const YAML::Node root = YAML::LoadFile(ConfigDir() + "/config.yaml");
      for (const auto& entry : root) config[entry.first.as<std::string>()] = entry.second.as<std::string>();
    } catch (const YAML::Exception& e) {
      ADD_FAILURE() << "the configuration does not read: " << e.what();
    }
    const auto encryption = secret::MakeEncryption(build::kSecretKey);
    for (const char* key : kEncryptedKeys) {
      const auto it = config.find(key);
      if (it == config.end() || it->second.empty()) continue;
      auto plain = encryption.Decrypt(it->second);
      EXPECT_TRUE(plain.ok()) << key << " is not stored encrypted: " << it->second;
      if (plain.ok()) it->second = *plain;
    }
    return config;
  }

  // One command of the journey, which succeeds: exit code 0, nothing on
  // standard error, the cursor shown at the end, colours as switched, and
  // the screen line by line.
  test::RunResult Succeeds(const Args& args, const std::vector<LineMatcher>& screen) const {
    SCOPED_TRACE(Join(args));
    test::RunResult result = Tembra(args);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(CursorShownAtTheEnd(result.out));
    if (colour_) {
      EXPECT_TRUE(ColouredAsOnATerminal(result.out));
    } else {
      EXPECT_FALSE(HasColour(result.out)) << ::testing::PrintToString(result.out);
    }
    EXPECT_THAT(test::ScreenLines(result.out), ElementsAreArray(screen));
    return result;
  }

  // The configuration holds exactly `expected` (encrypted values in plain).
  void ExpectConfig(const Config& expected, const Args& after) const {
    EXPECT_EQ(ReadConfig(), expected) << "after " << Join(after);
  }

  // Opens a session URL as the browser would and returns the page.
  static std::string OpenPage(const std::string& url) {
    std::smatch m;
    if (!std::regex_match(url, m, std::regex(R"((http://[^/]+)(/redirect/[^/]+/)\?secret=(.+))"))) {
      ADD_FAILURE() << "not a session URL: " << url;
      return "";
    }
    auto client = net::Client::Make({.base_url = m[1].str()});
    if (!client.ok()) return client.error();
    auto page = client->Do(core::Context::Background(),
                           {.method = net::Method::kGet, .path = m[2].str(), .query = {{"secret", m[3].str()}}});
    if (!page.ok()) return page.error();
    EXPECT_EQ(page->status, 200) << page->body;
    return page->body;
  }

  void Journey();

  test::TempDir dir_;
  std::string work_ = dir_ / "work";
  std::map<std::string, std::string> env_;
  std::unique_ptr<test::SimProcess> sim_;
  bool colour_ = true;
};

// The steps of `up` and `down`, in the order each runs them.
const std::vector<std::string> kPullOrder = {"Redis Server",          "Syslog Server",     "Api Core",
                                             "Proxy Extension",       "Storage Extension", "Sync Extension",
                                             "Orchestrator Extension"};
const std::vector<std::string> kStartOrder = {"Redis Server",      "Syslog Server",  "Api Core",
                                              "Storage Extension", "Sync Extension", "Orchestrator Extension",
                                              "Proxy Extension"};

std::vector<LineMatcher> StepLines(const std::vector<std::string>& steps, const std::string& label = "[OK]") {
  std::vector<LineMatcher> lines;
  for (const auto& step : steps) lines.push_back("- " + step + " " + label);
  return lines;
}

std::vector<LineMatcher> Concat(std::initializer_list<std::vector<LineMatcher>> parts) {
  std::vector<LineMatcher> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void JourneyTest::Journey() {
  const std::string directory = ConfigDir();
  Config expected = WithAppKeys(ReadConfig());

  const Args login = {"login", "-n", "acme", "-e", kEmail, "-p", kPassword};
  const auto signed_in =
      Succeeds(login, {"Connect 1/2", "- Login [OK]", "Finish 2/2", "- Config (" + directory + ") [OK]"});
  EXPECT_THAT(signed_in.out, Not(HasSubstr(kPassword)));
  expected.insert_or_assign("tembra-namespace", "acme");
  expected.insert_or_assign("tembra-user-id", "ann");
  expected.insert_or_assign("tembra-user-email", kEmail);
  expected.insert_or_assign("tembra-user-token", kToken);
  ExpectConfig(expected, login);

  const Args search = {"search", "notebook"};
  Succeeds(search,
           {"Connect 1/2", "- Search [OK]", "Output 2/2", "- Namespace acme", "  notebook notebook",
            "  A Jupyter notebook with background workers", "  Example [tembra compose notebook notebook.yaml]"});
  ExpectConfig(expected, search);

  const Args inspect = {"inspect", "notebook"};
  Succeeds(inspect, {"Connect 1/2", "- Inspect [OK]", "Output 2/2", "- Notebook version tag of the notebook image",
                     "  NOTEBOOK_VERSION=python-3.11", "- Access token the token that opens the notebook",
                     "  NOTEBOOK_TOKEN=letmein", "- Workers how many worker containers", "  WORKERS=2"});
  ExpectConfig(expected, inspect);

  // As the search suggested, with one variable of the user's own.
  const Args compose = {"compose", "notebook", "notebook.yaml", "-v", "WORKERS=3"};
  Succeeds(compose, {"Connect 1/2", "- Fetch [OK]", "- Compose [OK]", "Finish 2/2",
                     "- Save (" + work_ + "/notebook.yaml) [OK]"});
  EXPECT_EQ(test::ReadFile(work_ + "/notebook.yaml"),
            "name: notebook\nservices:\n  notebook:\n    image: jupyter/base-notebook:python-3.11\n"
            "    environment:\n      TMB_PROXY_EXPOSE: \"8888\"\n      TMB_PROXY_TOOLBAR_SOFTWARE: jupyter\n"
            "      TOKEN: \"letmein\"\n  worker:\n    image: python:3.12-slim\n    scale: 3\n");
  ExpectConfig(expected, compose);

  // The engine, registered as a compute unit reached at a loopback address.
  const Args up = {"up", "--compute-unit", "new", "--compute-unit-protocol", "HTTP", "--compute-unit-ip", "127.0.0.1"};
  Succeeds(up, Concat({{"Download 1/4"},
                       StepLines(kPullOrder),
                       {"Initiate 2/4", "- Network [OK]", "- Volume [OK]", "- Compute Unit [OK]", "Start 3/4"},
                       StepLines(kStartOrder),
                       {"Finish 4/4", "- Compute Unit [OK]", "- Config [OK]"}}));
  Config engine = ReadConfig();
  EXPECT_THAT(engine["secret"], MatchesRegex("self\\.[0-9a-f]{27}"));
  EXPECT_THAT(engine["korvan-compute-unit-pointer"],
              MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
  expected.insert_or_assign("volume", directory + "/volume");
  expected.insert_or_assign("secret", engine["secret"]);
  expected.insert_or_assign("extensions", "proxy,storage,sync,orchestrator");
  expected.insert_or_assign("korvan-compute-unit-pointer", engine["korvan-compute-unit-pointer"]);
  expected.insert_or_assign("korvan-compute-unit-protocol", "HTTP");
  expected.insert_or_assign("korvan-compute-unit-ip", "127.0.0.1");
  ExpectConfig(expected, up);
  struct stat volume {};
  ASSERT_EQ(stat((directory + "/volume").c_str(), &volume), 0);
  EXPECT_TRUE(S_ISDIR(volume.st_mode));
  if (geteuid() == 0) {  // only root gives what it makes to the app user
    EXPECT_EQ(volume.st_uid, 1000u);
    EXPECT_EQ(volume.st_gid, 1000u);
  }

  const std::vector<LineMatcher> project = {
      "- Name notebook", "  Images jupyter/base-notebook:python-3.11, python:3.12-slim",
      "  Containers notebook-notebook-1, notebook-worker-1, notebook-worker-2, notebook-worker-3"};
  const Args run = {"run", "notebook.yaml"};
  Succeeds(run, Concat({{"Initiate 1/5", "- Flow [OK]", "Connect 2/5", "- Api [OK]", "Create 3/5", "- Project [OK]",
                         "Start 4/5", "- Project [OK]", "Output 5/5"},
                        project}));
  ExpectConfig(expected, run);

  const Args projects = {"projects"};
  Succeeds(projects,
           {"Connect 1/2", "- Projects [OK]", "Output 2/2", project[0], "  Status RUNNING", project[1], project[2]});
  ExpectConfig(expected, projects);

  // The unit's address is public enough for the session URL (loopback is
  // not a private range), so the URL names it.
  const Args session = {"session", "--no-open", "notebook"};
  const auto opened = Succeeds(session, {"Initiate 1/3", "- Target [OK]", "- Prroxy [OK]", "Open 2/3 [SKIPPED]",
                                         "Output 3/3", "- Project notebook", "  Container notebook-notebook-1",
                                         MatchesRegex("  URL http://127\\.0\\.0\\.1/redirect/[^/ ]+/\\?secret=[^ ]+")});
  const auto screen = test::ScreenLines(opened.out);
  if (!screen.empty()) {
    EXPECT_THAT(OpenPage(screen.back().substr(6)), HasSubstr("notebook-notebook-1"));
  }
  ExpectConfig(expected, session);

  const Args stop = {"projects", "stop", "notebook"};
  Succeeds(stop, {"Connect 1/2", "- Api [OK]", "Stop 2/2", "- Project [OK]"});
  ExpectConfig(expected, stop);

  const Args terminate = {"projects", "terminate", "notebook"};
  Succeeds(terminate, {"Connect 1/2", "- Api [OK]", "Terminate 2/2", "- Project [OK]"});
  ExpectConfig(expected, terminate);

  std::vector<std::string> stop_order(kStartOrder.rbegin(), kStartOrder.rend());
  const Args down = {"down"};
  Succeeds(down, Concat({{"Stop 1/3"},
                         StepLines(stop_order),
                         {"Remove 2/3"},
                         StepLines(stop_order),
                         {"Finish 3/3", "- Compute Unit [OK]", "- Config [OK]"}}));
  for (const char* key : {"volume", "secret", "extensions", "korvan-compute-unit-pointer",
                          "korvan-compute-unit-protocol", "korvan-compute-unit-ip"}) {
    expected.insert_or_assign(key, "");
  }
  ExpectConfig(expected, down);

  const Args logout = {"logout"};
  Succeeds(logout, {"Connect 1/2", "- Logout [OK]", "Finish 2/2", "- Config [OK]"});
  for (const char* key : {"tembra-namespace", "tembra-user-id", "tembra-user-email", "tembra-user-token"}) {
    expected.insert_or_assign(key, "");
  }
  ExpectConfig(expected, logout);
}

// The journey on a colour terminal, then twice more without colour
// (NO_COLOR): the simulator's memory stays flat from the first journey to
// the last.
TEST_F(JourneyTest, TheWholeJourneyRepeated) {
  StartSimulator({}, Memory::kMeasured);
  {
    SCOPED_TRACE("journey 1, in colour");
    Journey();
  }
  if (HasFailure()) return;
  const pid_t pid = sim_->pid();
  const long rss_first = MemoryKb(pid, "VmRSS");
  const long peak_first = MemoryKb(pid, "VmHWM");
  ASSERT_GT(rss_first, 0);

  colour_ = false;
  constexpr int kJourneys = 3;
  for (int i = 2; i <= kJourneys && !HasFailure(); ++i) {
    SCOPED_TRACE("journey " + std::to_string(i) + ", with NO_COLOR");
    Journey();
  }
  const long rss_last = MemoryKb(pid, "VmRSS");
  const long peak_last = MemoryKb(pid, "VmHWM");
  RecordProperty("sim_rss_kb_first", std::to_string(rss_first));
  RecordProperty("sim_rss_kb_last", std::to_string(rss_last));
  RecordProperty("sim_hwm_kb_first", std::to_string(peak_first));
  RecordProperty("sim_hwm_kb_last", std::to_string(peak_last));
  // Each journey makes some hundred requests and connections: a thread, a
  // connection's buffers or a pull stream kept per request adds more than
  // this over two journeys; allocator noise stays far below it.
  constexpr long kToleranceKb = 1536;
  EXPECT_LE(rss_last - rss_first, kToleranceKb)
      << "VmRSS " << rss_first << " kB after the first journey, " << rss_last << " kB after " << kJourneys;
  EXPECT_LE(peak_last - peak_first, kToleranceKb)
      << "VmHWM " << peak_first << " kB after the first journey, " << peak_last << " kB after " << kJourneys;
}

struct FailureCase {
  std::string name;
  Args faults;               // of the simulator
  std::vector<Args> before;  // commands that succeed first
  Args args;
  std::vector<std::string> screen_tail;  // the last lines on the screen
  std::vector<LineMatcher> err;          // standard error without colours, line by line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JourneyFailureTest : public JourneyTest, public ::testing::WithParamInterface<FailureCase> {};

// The failing command ends with exit code 1, its error and hints in red on
// standard error, the failed step last on the screen with no Output
// section, the cursor shown, and the configuration as it was before it.
TEST_P(JourneyFailureTest, EndsWithItsErrorAndHintsAndLeavesTheConfiguration) {
  const FailureCase& c = GetParam();
  StartSimulator(c.faults);
  for (const Args& args : c.before) {
    const test::RunResult before = Tembra(args);
    ASSERT_EQ(before.exit_code, 0) << Join(args) << "\n" << before.out << before.err;
  }
  const Config config = WithAppKeys(ReadConfig());

  const test::RunResult result = Tembra(c.args);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, StartsWith("\x1b[31;1mError\x1b[0m\n\x1b[31m- "));
  EXPECT_THAT(Lines(std::regex_replace(result.err, Sgr(), "")), ElementsAreArray(c.err));
  EXPECT_TRUE(CursorShownAtTheEnd(result.out));
  EXPECT_TRUE(ColouredAsOnATerminal(result.out));
  const auto screen = test::ScreenLines(result.out);
  ASSERT_GE(screen.size(), c.screen_tail.size()) << result.out;
  EXPECT_EQ(std::vector<std::string>(screen.end() - static_cast<long>(c.screen_tail.size()), screen.end()),
            c.screen_tail);
  EXPECT_EQ(ReadConfig(), config);
}

const Args kLogin = {"login", "-n", "acme", "-e", kEmail, "-p", kPassword};

INSTANTIATE_TEST_SUITE_P(
    Variants, JourneyFailureTest,
    ::testing::Values(
        FailureCase{"WrongPassword",
                    {},
                    {},
                    {"login", "-n", "acme", "-e", kEmail, "-p", "not-her-password"},
                    {"Connect 1/2", "- Login [FAILED]"},
                    {"Error", "- 401 invalid email or password", "- Please check the namespace, email, and password"}},
        FailureCase{"FlowPlatformDown",
                    {"--flow-down"},
                    {},
                    {"search", "notebook"},
                    {"Connect 1/2", "- Search [FAILED]"},
                    {"Error", MatchesRegex("- GET http://127\\.0\\.0\\.1:18082/api/flows/.*: .+"),
                     "- Please check the internet connection"}},
        FailureCase{"ComputePlatformDown",
                    {"--compute-down"},
                    {},
                    {"up", "--compute-unit", "new"},
                    {"Initiate 2/4", "- Network [OK]", "- Volume [OK]", "- Compute Unit [FAILED]"},
                    {"Error", MatchesRegex("- GET http://127\\.0\\.0\\.1:18081/api/.*: .+"),
                     "- Please check the internet connection"}},
        FailureCase{"BrokenPull",
                    {"--break-pull", "tembra/api"},
                    {},
                    {"up"},
                    {"Download 1/4", "- Redis Server [OK]", "- Syslog Server [OK]", "- Api Core [FAILED]"},
                    {"Error", MatchesRegex("- POST unix://.*/images/create.*: .+"), "- Please try again"}},
        FailureCase{"UnhealthyContainer",
                    {"--unhealthy", "tembra-api"},
                    {},
                    {"up"},
                    {"Start 3/4", "- Redis Server [OK]", "- Syslog Server [OK]", "- Api Core [FAILED]"},
                    {"Error",
                     "- Container is unhealthy: curl: (7) Failed to connect to localhost port 9103 after 0 ms: "
                     "Connection refused",
                     "- Please try again"}},
        FailureCase{"EngineRefusesTheSecret",
                    {"--refuse-secret"},
                    {{"up", "--extensions", "storage"}},
                    {"run", "shop.yaml"},
                    {"Initiate 1/5", "- Flow [OK]", "Connect 2/5", "- Api [FAILED]"},
                    {"Error", "- Dial ws://localhost:9103/realtime/: bad handshake (401 Unauthorized)",
                     "- Please ensure that the tembra api is running", "- Please ensure that the secret is correct"}},
        FailureCase{
            "MissingFlowFile",
            {},
            {},
            {"run", "missing.yaml"},
            {"Initiate 1/5", "- Flow [FAILED]"},
            {"Error", "- Stat missing.yaml: no such file or directory", "- Please ensure the flow path is correct"}},
        FailureCase{"DownWithNothingUp",
                    {},
                    {kLogin},
                    {"down"},
                    {"Stop 1/3", "- Proxy Extension [FAILED]"},
                    {"Error", "- Error response from daemon: No such container: tembra-proxy",
                     "- Please try again in no-strict mode"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct InterruptCase {
  std::string name;
  std::vector<Args> before;  // commands that succeed first
  Args args;
  std::string header;  // Ctrl-C once a step of this task is on screen
  std::string never;   // what an interrupted run never shows
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class JourneyInterruptTest : public JourneyTest, public ::testing::WithParamInterface<InterruptCase> {};

// Ctrl-C while a step's progress line is live: the process ends with code
// 130, the cursor is shown again, nothing is printed on standard error, no
// later task runs and the configuration is not written.
TEST_P(JourneyInterruptTest, CtrlCShowsTheCursorAgainAndEndsWith130) {
  const InterruptCase& c = GetParam();
  StartSimulator();
  for (const Args& args : c.before) {
    const test::RunResult before = Tembra(args);
    ASSERT_EQ(before.exit_code, 0) << Join(args) << "\n" << before.out << before.err;
  }
  const Config config = WithAppKeys(ReadConfig());

  bool interrupted = false;
  const test::RunResult result = Tembra(c.args, [&](int pid, const std::string& out) {
    if (interrupted) return;
    const std::string plain = std::regex_replace(out, Sgr(), "");
    const auto header = plain.find(c.header);
    if (header == std::string::npos || !LineIsLive(plain.substr(header))) return;
    interrupted = kill(pid, SIGINT) == 0;
  });
  ASSERT_TRUE(interrupted) << result.out;
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(CursorShownAtTheEnd(result.out));
  const auto screen = test::ScreenLines(result.out);
  EXPECT_THAT(screen, Contains(c.header));
  EXPECT_THAT(screen, Not(Contains(c.never)));
  EXPECT_THAT(screen, Not(Contains(HasSubstr("[FAILED]")))) << "an interrupted step is not a failed one";
  EXPECT_EQ(ReadConfig(), config);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JourneyInterruptTest,
    ::testing::Values(InterruptCase{"Up", {}, {"up"}, "Start 3/4", "Finish 4/4"},
                      InterruptCase{
                          "Run", {{"up", "--extensions", "storage"}}, {"run", "shop.yaml"}, "Start 4/5", "Output 5/5"}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

}  // namespace
