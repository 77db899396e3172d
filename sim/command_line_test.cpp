/*
 * Tests the argument parser, the duration parser and the default socket path through their public
 * results. The cases cover the defaults of an empty command line, every flag in both value forms,
 * the exact text of each error, a table of accepted and refused durations, and the two socket
 * locations. The error cases compare whole messages. Any change to a message in the parser,
 * including the flag-name prefix, must therefore be matched here.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace sim {
namespace {

using std::chrono::milliseconds;

TEST(CommandLineTest, DefaultsServeTheAddressesOfTheTestBuild) {
  // An empty argument list must parse and must leave every field at its default.
  auto line = ParseCommandLine({});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->options.flow_port, 18082);
  EXPECT_EQ(line->options.compute_port, 18081);
  EXPECT_EQ(line->options.api_port, 9103);
  EXPECT_EQ(line->options.proxy_port, 80);
  EXPECT_EQ(line->socket, "");
  EXPECT_EQ(line->seed_file, "");
  EXPECT_FALSE(line->options.faults.refuse_secret);
  EXPECT_FALSE(line->options.log_requests);
  // health_delay is checked against a range rather than an exact value, so any default from 500 ms
  // to 2 s passes.
  EXPECT_GE(line->options.health_delay, milliseconds(500));
  EXPECT_LE(line->options.health_delay, milliseconds(2000));
}

TEST(CommandLineTest, ReadsEveryFlagInBothForms) {
  // Mixes the separate-argument and "=" forms and repeats the two set-valued faults to show they
  // accumulate. It also passes port 0 and duration "0" to show that zero is accepted.
  auto line = ParseCommandLine({"--socket",
                                "/s/d.sock",
                                "--seed=x.json",
                                "--flow-port",
                                "1",
                                "--compute-port=2",
                                "--api-port",
                                "0",
                                "--proxy-port",
                                "8080",
                                "--health-delay",
                                "2s",
                                "--pull-time=300ms",
                                "--event-pause",
                                "0",
                                "--refuse-secret",
                                "--unhealthy",
                                "tembra-api",
                                "--unhealthy",
                                "tembra-redis",
                                "--break-pull",
                                "tembra/api",
                                "--break-pull",
                                "tembra/syslog:latest",
                                "--flow-delay",
                                "1.5s",
                                "--flow-down",
                                "--compute-delay",
                                "9000",
                                "--compute-down",
                                "--log-requests",
                                "--print-identity",
                                "--engine-only",
                                "--docker-tcp",
                                "--update-dir",
                                "/r",
                                "--update-ca=/r/ca.pem",
                                "--update-port",
                                "8443",
                                "-h"});
  ASSERT_TRUE(line.ok()) << line.error();
  const Options& o = line->options;
  EXPECT_EQ(line->socket, "/s/d.sock");
  EXPECT_EQ(line->seed_file, "x.json");
  EXPECT_EQ(o.flow_port, 1);
  EXPECT_EQ(o.compute_port, 2);
  EXPECT_EQ(o.api_port, 0);
  EXPECT_EQ(o.proxy_port, 8080);
  EXPECT_EQ(o.health_delay, milliseconds(2000));
  EXPECT_EQ(o.pull_time, milliseconds(300));
  EXPECT_EQ(o.event_pause, milliseconds(0));
  EXPECT_TRUE(o.faults.refuse_secret);
  EXPECT_EQ(o.faults.unhealthy, (std::set<std::string>{"tembra-api", "tembra-redis"}));
  // The untagged --break-pull image comes back with ":latest" added by the parser, while the
  // tagged one is stored unchanged.
  EXPECT_EQ(o.faults.broken_pulls, (std::set<std::string>{"tembra/api:latest", "tembra/syslog:latest"}));
  EXPECT_EQ(o.faults.flow_delay, milliseconds(1500));
  EXPECT_TRUE(o.faults.flow_down);
  EXPECT_EQ(o.faults.compute_delay, milliseconds(9000));
  EXPECT_TRUE(o.faults.compute_down);
  EXPECT_TRUE(o.log_requests);
  EXPECT_TRUE(line->print_identity);
  EXPECT_TRUE(line->engine_only);
  EXPECT_TRUE(line->docker_tcp);
  EXPECT_EQ(line->update_dir, "/r");
  EXPECT_EQ(line->update_ca, "/r/ca.pem");
  EXPECT_EQ(line->update_port, 8443);
  // "-h" comes last, so this also shows that a help switch does not stop the other flags from
  // being read.
  EXPECT_TRUE(line->help);
}

// Each case must fail, and its message must match exactly, prefix included.
TEST(CommandLineTest, NamesWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{"--nope"}, "unknown argument: --nope"},
      {{"serve"}, "unknown argument: serve"},
      {{"--api-port"}, "--api-port needs a value"},
      {{"--api-port", "65536"}, "--api-port: not a port (0 to 65535): 65536"},
      {{"--flow-port=-1"}, "--flow-port: not a port (0 to 65535): -1"},
      {{"--health-delay", "soon"}, "--health-delay: not a duration (such as 250ms or 1.5s): soon"},
      {{"--pull-time", "-1s"}, "--pull-time: not a duration (such as 250ms or 1.5s): -1s"},
      {{"--socket="}, "--socket: an empty value"},
      {{"--flow-down=yes"}, "--flow-down takes no value"},
      {{"--update-dir", "/r"}, "--update-dir needs --update-ca: the file of the authority that clients trust"},
  };
  for (const auto& c : kCases) {
    auto line = ParseCommandLine(c.args);
    // ASSERT stops at the first case that unexpectedly parses, because line.error() would have
    // nothing to read for it.
    ASSERT_FALSE(line.ok()) << c.args[0];
    EXPECT_EQ(line.error(), c.error);
  }
}

TEST(CommandLineTest, ReadsDurations) {
  const struct {
    const char* text;
    // -1 marks a text that must be refused. "ms" strips to "m", which is not a number. "1h" has no
    // known suffix, so strtod stops at 'h'. "1e99s" exceeds the one-day bound. "nan" parses but is
    // not finite.
    long long ms;  // -1: refused
  } kCases[] = {{"250ms", 250}, {"2s", 2000}, {"1.5s", 1500}, {"0", 0},   {"40", 40},    {"0.0004s", 0},
                {"", -1},       {"s", -1},    {"ms", -1},     {"1h", -1}, {"1e99s", -1}, {"nan", -1}};
  for (const auto& c : kCases) {
    auto parsed = ParseDuration(c.text);
    if (c.ms < 0) {
      EXPECT_FALSE(parsed.ok()) << c.text;
    } else {
      ASSERT_TRUE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed->count(), c.ms) << c.text;
    }
  }
}

TEST(CommandLineTest, TheDefaultSocketIsPrivateToTheUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The saved value is copied because setenv and unsetenv may invalidate the pointer getenv
  // returned.
  const std::string restore = saved == nullptr ? "" : saved;
  // First an absolute runtime directory, then none at all, to reach the /tmp fallback that carries
  // the real uid.
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(DefaultSocketPath(), "/run/user/1000/tembra-sim/docker.sock");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DefaultSocketPath(), "/tmp/tembra-sim-" + std::to_string(getuid()) + "/docker.sock");
  // Puts back the value the test found; if the variable was unset before, it stays unset.
  if (saved != nullptr) setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace
}  // namespace sim
