// The flow commands as a user meets them: the built test binary signs in,
// searches, inspects, composes and signs out against the fake flow platform
// in a private network, with a temporary home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "secret/encryption.h"
#include "support/flow_world.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using World = test::FlowWorld;

// Runs the test build of tembra against a fake flow platform held by FlowWorld, passing its
// environment on every call so the config file and flows directory live in a temporary home.
// ConfigValue pulls one quoted key out of the written config and returns <missing> when the key is
// absent, which separates an unset key from one cleared to an empty string. The first test walks
// one user session in order, each step relying on the sign-in the previous step stored. The second
// test checks that a slow login hides its password and gives up.
class FlowBinaryTest : public ::testing::Test {
 protected:
  // Replaces whatever env the caller set but keeps the other options, such as while_running.
  test::RunResult Tembra(const std::vector<std::string>& args, test::ProgramOptions options = {}) {
    options.env = world_.Environment();
    return test::Run(test::TembraTestBinary(), args, options);
  }
  std::string ConfigText() const { return test::ReadFile(world_.ConfigFile()); }
  // The value of `key` in the configuration file, as written (quoted text).
  std::string ConfigValue(const std::string& key) const {
    std::smatch match;
    const std::string text = ConfigText();
    // The optional leading newline lets a key match on the first line. The value must be
    // double-quoted with no inner quote, or the key reads as <missing>.
    if (!std::regex_search(text, match, std::regex("\n?" + key + ": \"([^\"]*)\"\n"))) return "<missing>";
    return match[1];
  }

  World world_{test::Ports::kBuiltIn};
};

TEST_F(FlowBinaryTest, LoginSearchInspectComposeLogout) {
  // A refused sign-in first: nothing is stored.
  const auto refused = Tembra({"login", "-n", "acme", "-e", World::kEmail, "-p", "wrong"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error\n- 401 invalid email or password\n- Please check the namespace, email, and password\n");
  // A refused sign-in must write nothing, so the key is still absent, not merely empty.
  EXPECT_EQ(ConfigValue("tembra-user-id"), "<missing>");

  const auto login = Tembra({"login", "-n", "acme", "-e", World::kEmail, "-p", World::kPassword});
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_EQ(login.err, "");
  EXPECT_THAT(login.out, HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(login.out, HasSubstr("- Login [OK]"));
  EXPECT_THAT(login.out, HasSubstr("Finish 2/2\n"));
  EXPECT_THAT(login.out, HasSubstr("- Config (" + world_.ConfigDir() + ") [OK]"));
  EXPECT_THAT(login.out, Not(HasSubstr(World::kPassword)));
  EXPECT_EQ(ConfigValue("tembra-namespace"), "acme");
  EXPECT_EQ(ConfigValue("tembra-user-id"), "u1");
  EXPECT_EQ(ConfigValue("tembra-user-email"), "ann@example.com");
  // Decrypting with the build's key shows the stored token is encrypted; the next lines also
  // require that the plain token appears nowhere in the file.
  auto token = secret::MakeEncryption(build::kSecretKey).Decrypt(ConfigValue("tembra-user-token"));
  ASSERT_TRUE(token.ok()) << "the token is stored encrypted: " << ConfigText();
  EXPECT_EQ(*token, World::kToken);
  EXPECT_THAT(ConfigText(), Not(HasSubstr(World::kToken)));
  // A snapshot of the signed-in config, which the later read-only commands must leave byte for
  // byte unchanged.
  const std::string signed_in = ConfigText();

  const auto search = Tembra({"search", "demo"});
  ASSERT_EQ(search.exit_code, 0) << search.err;
  EXPECT_EQ(search.err, "");
  EXPECT_THAT(search.out, HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(search.out, HasSubstr("- Search [OK]"));
  EXPECT_THAT(search.out, EndsWith("Output 2/2\n"
                                   "- Namespace acme\n"
                                   "  My Demo demo\n"
                                   "  Ann's own demo\n"
                                   "  Example [tembra compose demo demo.yaml]\n"));
  // The last flows request must carry the stored token in its TOKEN header.
  EXPECT_EQ(world_.platform().RequestsTo("GET", "/_/flows/").back().Header("TOKEN"), World::kToken);
  EXPECT_EQ(ConfigText(), signed_in);

  // `i` is the short form of inspect.
  const auto inspect = Tembra({"i", "demo"});
  ASSERT_EQ(inspect.exit_code, 0) << inspect.err;
  EXPECT_EQ(inspect.err, "");
  EXPECT_THAT(inspect.out, HasSubstr("- Inspect [OK]"));
  EXPECT_THAT(inspect.out, EndsWith("Output 2/2\n- Port Port to listen on\n  PORT=8080\n"));
  EXPECT_EQ(ConfigText(), signed_in);

  const auto missing = Tembra({"inspect", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error\n- 404 flow not found\n- Please check the flow id and try again\n");
  EXPECT_THAT(missing.out, Not(HasSubstr("Output")));

  // -v takes comma-separated KEY=VALUE pairs. PORT replaces the 8080 shown by inspect, and EXTRA
  // leaves no trace in the saved file.
  const auto compose = Tembra({"compose", "demo", "-v", "PORT=9090,EXTRA=1"});
  ASSERT_EQ(compose.exit_code, 0) << compose.err;
  EXPECT_EQ(compose.err, "");
  const std::string saved = world_.FlowsDir() + "/u1@demo.yaml";
  EXPECT_THAT(compose.out, HasSubstr("- Fetch [OK]"));
  EXPECT_THAT(compose.out, HasSubstr("- Compose [OK]"));
  EXPECT_THAT(compose.out, HasSubstr("- Save (" + saved + ") [OK]"));
  EXPECT_THAT(compose.out, Not(HasSubstr("Output")));
  EXPECT_EQ(test::ReadFile(saved), "project: My Demo\nport: 9090\n");
  if (geteuid() == 0) {  // only root gives what it saves to the app user
    for (const std::string& path : {saved, world_.FlowsDir()}) {
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 1000u) << path;
      EXPECT_EQ(st.st_gid, 1000u) << path;
    }
  }
  EXPECT_EQ(ConfigText(), signed_in) << "compose only reads the configuration";

  const auto logout = Tembra({"logout"});
  ASSERT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_EQ(logout.err, "");
  EXPECT_THAT(logout.out, HasSubstr("- Logout [OK]"));
  EXPECT_THAT(logout.out, HasSubstr("- Config [OK]"));
  for (const char* key : {"tembra-namespace", "tembra-user-id", "tembra-user-email", "tembra-user-token"}) {
    // Logout keeps the keys but empties them, so ConfigValue gives "" rather than <missing>.
    EXPECT_EQ(ConfigValue(key), "") << key;
  }

  // Signed out: the public catalogue again.
  const auto public_search = Tembra({"s", "demo"});
  ASSERT_EQ(public_search.exit_code, 0) << public_search.err;
  EXPECT_THAT(public_search.out, EndsWith("Output 2/2\n"
                                          "- Namespace tembra\n"
                                          "  Demo demo\n"
                                          "  A demo flow\n"
                                          "  Example [tembra compose demo demo.yaml]\n"));
}

// While login waits for a slow platform, the process list shows the command
// line without the password; the platform answers after the client's
// 8-second limit, so the sign-in fails and the earlier one stays.
TEST_F(FlowBinaryTest, ARunningLoginShowsNoPasswordAndGivesUpAfterEightSeconds) {
  // A first sign-in that succeeds, so the later failure can be shown not to overwrite it.
  ASSERT_EQ(Tembra({"login", "-n", "acme", "-e", World::kEmail, "-p", World::kPassword}).exit_code, 0);
  const std::string before = ConfigText();
  world_.platform().SetDelay(10s);

  const std::string password = "Other-Secret-77";
  std::string command_line;
  test::ProgramOptions options;
  // Called with the child's pid while it runs. It waits up to 500 × 10 ms = 5 s for the second
  // login POST, the first being the earlier sign-in, then reads the live command line.
  options.while_running = [&](int pid) {
    // The request reaches the platform only after the flags were parsed.
    for (int i = 0; i < 500 && world_.platform().RequestsTo("POST", "/auth/login/").size() < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // /proc/<pid>/cmdline holds the arguments, each ended by a NUL byte.
    command_line = test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  };
  const auto start = std::chrono::steady_clock::now();
  const auto login = Tembra({"login", "-n", "acme", "-e", World::kEmail, "--password", password}, options);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(world_.platform().RequestsTo("POST", "/auth/login/").size(), 2u);
  // The password argument is overwritten in place by as many x characters as it had, 15 here, so
  // the other arguments stay where they were.
  EXPECT_THAT(command_line, EndsWith("\0login\0-n\0acme\0-e\0ann@example.com\0--password\0"s +
                                     std::string(password.size(), 'x') + "\0"s));
  EXPECT_THAT(command_line, Not(HasSubstr(password)));

  EXPECT_EQ(login.exit_code, 1);
  EXPECT_THAT(login.err, testing::StartsWith("Error\n"));
  EXPECT_THAT(login.err, EndsWith("\n- Please check the internet connection\n"));
  EXPECT_THAT(login.out + login.err, Not(HasSubstr(password)));
  // The platform answers only after 10 s, so a lower bound of 7.5 s shows the client waited near
  // its limit rather than failing at once.
  EXPECT_GE(elapsed, 7500ms);
  EXPECT_EQ(ConfigText(), before) << "the earlier sign-in stays";
}

}  // namespace
