// No secret the tool holds (the engine secret, the flow platform's token and
// password, the compute platform's namespace, user and unit secrets, a
// container's password) ever reaches standard output or standard error: not
// in progress, not in errors, not in the TEMBRA_DEBUG=1 trace. The only
// secret shown is the session's own, in the URL `session` prints. The
// configuration file keeps mode 0600 and holds secrets only encrypted.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/engine_world.h"
#include "support/flow_world.h"
#include "support/host_world.h"
#include "support/test_support.h"

namespace {

// Runs the test binary through scripted commands against fake worlds and checks each exit code,
// and checks that none of the listed secrets appears in standard output or standard error. Each
// test builds its world, whose environment points the binary at the fakes, and hands
// ExpectNoSecretShown a callback that returns the invocations for a round. Rounds "1" and "2" let
// that callback give each pass fresh names. ExpectConfigKeepsSecretsHidden then checks the
// configuration file those commands left behind.
struct Invocation {
  std::vector<std::string> args;
  int exit_code;
};

// Each argument is followed by a space, so {"run", "x"} gives "run x ", and the debug suffix joins
// it as "run x with TEMBRA_DEBUG=1".
std::string Describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += arg + " ";
  return out;
}

// Runs the invocations made for each round, first without and then with
// the debug trace, and checks that no secret shows; the trace must be there
// when asked for, so that it is looked at.
void ExpectNoSecretShown(const std::function<std::vector<Invocation>(const std::string& round)>& invocations,
                         std::map<std::string, std::string> env, const std::vector<std::string>& secrets) {
  for (const bool debug : {false, true}) {
    // env is a copy taken by value, so the variable is set only for this call's second pass and
    // never leaks to the caller.
    if (debug) env["TEMBRA_DEBUG"] = "1";
    bool traced = false;
    for (const Invocation& invocation : invocations(debug ? "2" : "1")) {
      const std::string where = Describe(invocation.args) + (debug ? "with TEMBRA_DEBUG=1" : "");
      const test::RunResult result = test::Run(test::TembraTestBinary(), invocation.args, {.env = env});
      EXPECT_EQ(result.exit_code, invocation.exit_code) << where << "\n" << result.out << result.err;
      // A line starting "http: " on standard error counts as the trace; one traced invocation is
      // enough to mark the whole pass as traced.
      traced = traced || result.err.find("http: ") != std::string::npos;
      for (const std::string& secret : secrets) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << where << " shows " << secret << "\n" << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << where << " shows " << secret << "\n" << result.err;
      }
    }
    // The plain pass must show no trace, and the debug pass must show at least one. Without the
    // second check the debug pass could check output that never held the trace.
    EXPECT_EQ(traced, debug) << "the trace is written exactly when asked for";
  }
}

void ExpectConfigKeepsSecretsHidden(const std::string& file, const std::vector<std::string>& secrets) {
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so any
  // extra bit also fails the 0600 comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  const std::string text = test::ReadFile(file);
  for (const std::string& secret : secrets) {
    // Each secret is looked for as a quoted value, as in key: "secret", which is the shape a
    // plainly stored value would take in the file.
    EXPECT_EQ(text.find(": \"" + secret + "\""), std::string::npos) << secret << "\n" << text;
  }
}

TEST(SecretsBinaryTest, UpAndDownWithAComputeUnit) {
  constexpr char kEngineSecret[] = "self.5e1f0a3b7c9d2e4f6a8b0c1d3e5";
  test::HostWorld world{test::Ports::kBuiltIn};
  // Signing in stores the namespace and user secrets, which puts them among the secrets the tool
  // holds during these commands.
  world.SignInToComputePlatform();
  const std::vector<std::string> secrets = {kEngineSecret, test::HostWorld::kNamespaceSecret,
                                            test::HostWorld::kUserSecret};
  ExpectNoSecretShown(
      [&](const std::string&) -> std::vector<Invocation> {
        // The round is ignored, so both passes use the same list. The first pass's down and failed
        // up leave no engine running, so the second pass starts the same way.
        return {
            {{"up", "--compute-unit", "new", "--extensions", "proxy", "--secret", kEngineSecret}, 0},
            {{"info"}, 0},
            // The stored secret again; the containers are there already.
            {{"up", "--compute-unit", "IGNORE"}, 1},
            {{"down"}, 0},
            // A unit the platform does not know: its refusal is shown.
            {{"up", "--compute-unit", "0b7c6d7e-2f1a-4b3c-8d9e-1f2a3b4c5d6e", "--extensions", "proxy", "--secret",
              kEngineSecret},
             1},
        };
      },
      world.Environment(), secrets);
  ExpectConfigKeepsSecretsHidden(world.ConfigFile(), secrets);
}

TEST(SecretsBinaryTest, RunProjectsAndSession) {
  constexpr char kContainerPassword[] = "container-pa55word";
  test::EngineWorld world({.ports = test::Ports::kBuiltIn});
  // The compute platform's pointers and encrypted secrets are stored, so they are also secrets
  // held while the engine commands run.
  ASSERT_TRUE(
      world.store()
          .SetConfig({{config::kNamespacePointer, std::string(test::HostWorld::kNamespacePointer)},
                      {config::kNamespaceSecret, *world.world().secrets.Encrypt(test::HostWorld::kNamespaceSecret)},
                      {config::kUserPointer, std::string(test::HostWorld::kUserPointer)},
                      {config::kUserSecret, *world.world().secrets.Encrypt(test::HostWorld::kUserSecret)}})
          .ok());
  const std::string missing = world.home() + "/missing.yaml";
  ExpectNoSecretShown(
      [&](const std::string& round) -> std::vector<Invocation> {
        // The round gives shop1, then shop2, so each pass runs and removes a project of its own.
        const std::string name = "shop" + round;
        const std::string flow = world.WriteHomeFile(
            name + ".yaml", "name: " + name +
                                "\nservices:\n  web:\n    image: web:1\n    environment:\n"
                                "      - TMB_PROXY_EXPOSE=8080\n      - TMB_PROXY_TOOLBAR_SOFTWARE=code\n"
                                "      - USERNAME=dev\n      - PASSWORD=" +
                                kContainerPassword + "\n");
        return {
            {{"run", flow}, 0},
            {{"projects"}, 0},
            {{"session", name, "--no-open", "--toolbar"}, 0},
            {{"projects", "stop", name}, 0},
            {{"run", missing}, 1},
            {{"projects", "rm", name}, 0},
        };
      },
      world.Environment(),
      {test::EngineWorld::kSecret, test::HostWorld::kNamespaceSecret, test::HostWorld::kUserSecret,
       kContainerPassword});
  // The container password belongs to the flow file, not the tool, so only the tool's own secrets
  // are checked in its configuration.
  ExpectConfigKeepsSecretsHidden(world.ConfigFile(), {test::EngineWorld::kSecret, test::HostWorld::kNamespaceSecret,
                                                      test::HostWorld::kUserSecret});
}

TEST(SecretsBinaryTest, AnEngineThatRefusesTheSecretIsNotShownIt) {
  // The stored secret is not the engine's kSecret, so the engine refuses it and each command exits
  // 1. Neither secret may appear in what is shown.
  test::EngineWorld world({.stored_secret = "self.the-wrong-one-4f2a9c", .ports = test::Ports::kBuiltIn});
  const std::string flow = world.WriteHomeFile("shop.yaml", "name: shop\n");
  ExpectNoSecretShown(
      [&](const std::string&) -> std::vector<Invocation> {
        return {{{"run", flow}, 1}, {{"projects"}, 1}, {{"session", "shop"}, 1}};
      },
      world.Environment(), {"self.the-wrong-one-4f2a9c", test::EngineWorld::kSecret});
}

TEST(SecretsBinaryTest, LoginAndTheFlowCommands) {
  test::FlowWorld world{test::Ports::kBuiltIn};
  constexpr char kWrongPassword[] = "Not-Sesame-17";
  ExpectNoSecretShown(
      [&](const std::string& round) -> std::vector<Invocation> {
        // A failed login comes first, then the real one. Logout comes last, so the second round
        // starts signed out again, and compose writes demo1.yaml, then demo2.yaml.
        return {
            {{"login", "-n", "acme", "-e", test::FlowWorld::kEmail, "-p", kWrongPassword}, 1},
            {{"login", "-n", "acme", "-e", test::FlowWorld::kEmail, "-p", test::FlowWorld::kPassword}, 0},
            {{"info"}, 0},
            {{"search", "demo"}, 0},
            {{"inspect", "demo"}, 0},
            {{"compose", "demo", world.home() + "/demo" + round + ".yaml"}, 0},
            {{"inspect", "acme@u1@missing"}, 1},
            {{"logout"}, 0},
        };
      },
      world.Environment(), {test::FlowWorld::kPassword, kWrongPassword, test::FlowWorld::kToken});
  ExpectConfigKeepsSecretsHidden(world.ConfigFile(), {test::FlowWorld::kPassword, test::FlowWorld::kToken});
}

}  // namespace
