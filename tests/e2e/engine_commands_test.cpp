// The built binary runs a flow on the fake engine, lists it, opens a
// session into it, stops and terminates it; and fails the way a user should
// see when the engine is down, the secret is wrong or the flow is missing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/engine_world.h"
#include "support/test_support.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Runs the test build of tembra against a fake container engine from EngineWorld, which supplies
// the environment, a temporary home, a bin directory for stub programs, and a record of requests
// and containers. The main test takes one project through its whole life in order, each step
// relying on the engine state the previous one left. The other tests each break one prerequisite:
// the engine, the stored secret or the flow file. They check the error text and that the engine
// did no work. kFlow is a one-service project named shop.
constexpr char kFlow[] = R"(name: shop
services:
  web:
    image: web:1
    environment:
      - TMB_PROXY_EXPOSE=8080
)";

// The last stderr line of every failure to reach the engine.
constexpr char kApiHint[] = "- Please ensure that the tembra api is running\n";

test::RunResult Tembra(const test::EngineWorld& world, const std::vector<std::string>& args) {
  return test::Run(test::TembraTestBinary(), args, {.env = world.Environment()});
}

// Waits for a file that a program started by the tool writes.
std::string WaitForFile(const std::string& path) {
  // Polls every 10 ms for up to 10 seconds, then reads the path regardless and leaves the verdict
  // to the caller's assertion.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  return test::ReadFile(path);
}

TEST(EngineCommandsBinaryTest, RunListOpenStopAndTerminateAProject) {
  test::EngineWorld world({.ports = test::Ports::kBuiltIn});
  const std::string flow = world.WriteHomeFile("shop.yaml", kFlow);

  const test::RunResult run = Tembra(world, {"run", flow});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Each piece is checked on its own, so the text between the steps is not fixed.
  for (const char* piece : {"Initiate 1/5\n", "- Flow [OK]", "Connect 2/5\n", "- Api [OK]", "Create 3/5\n",
                            "Start 4/5\n", "- Project [OK]"}) {
    EXPECT_THAT(run.out, HasSubstr(piece));
  }
  EXPECT_THAT(run.out, EndsWith("Output 5/5\n- Name shop\n  Images web:1\n  Containers shop-web-1\n"));
  EXPECT_EQ(world.engine().GetContainer("shop-web-1")->status, "running");
  // Waits up to 10 seconds for the engine to see every connection from the finished command
  // closed.
  EXPECT_TRUE(world.engine().WaitForNoSockets(10s));

  const test::RunResult list = Tembra(world, {"projects"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_THAT(list.out,
              EndsWith("Output 2/2\n- Name shop\n  Status RUNNING\n  Images web:1\n  Containers shop-web-1\n"));

  // --no-open skips the Open step, so no browser program is needed.
  const test::RunResult session = Tembra(world, {"session", "shop", "--no-open"});
  ASSERT_EQ(session.exit_code, 0) << session.out << session.err;
  EXPECT_THAT(session.out, HasSubstr("- Target [OK]"));
  EXPECT_THAT(session.out, HasSubstr("- Prroxy [OK]"));
  EXPECT_THAT(session.out, HasSubstr("Open 2/3 [SKIPPED]\nOutput 3/3\n- Project shop\n  Container shop-web-1\n"
                                     "  URL http://localhost/redirect/session-"));

  // Opened in the browser: the opener sees none of the signals the tool
  // blocks for its interrupt thread (read before the shell forks: from then
  // on it shows another mask).
  world.AddProgram("xdg-open", R"sh(#!/bin/sh
while read -r key value; do [ "$key" = SigBlk: ] && mask=$value; done < /proc/$$/status
echo "$mask $1" > "$0.tmp"
/bin/mv "$0.tmp" "$0.done"
)sh");
  // Naming the container rather than the project also finds the session.
  const test::RunResult opened = Tembra(world, {"session", "shop-web-1"});
  ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  EXPECT_THAT(opened.out, HasSubstr("Open 2/3\n"));
  EXPECT_THAT(opened.out, HasSubstr("- Load [OK]"));
  // The opener may still be running after tembra exits. The stub renames its record to .done only
  // once it is complete, so the test waits for that name.
  const std::string record = WaitForFile(world.bin_dir() + "/xdg-open.done");
  EXPECT_THAT(record, StartsWith("0000000000000000 http://localhost/redirect/session-"));

  const test::RunResult stop = Tembra(world, {"projects", "stop", "shop"});
  ASSERT_EQ(stop.exit_code, 0) << stop.out << stop.err;
  EXPECT_THAT(stop.out, HasSubstr("Connect 1/2\n"));
  EXPECT_THAT(stop.out, HasSubstr("Stop 2/2\n"));
  EXPECT_THAT(stop.out, Not(HasSubstr("Output")));
  // `p` is the short form of projects; a stopped project stays listed as PAUSED.
  EXPECT_THAT(Tembra(world, {"p"}).out, HasSubstr("  Status PAUSED\n"));

  const test::RunResult terminate = Tembra(world, {"projects", "rm", "shop"});
  ASSERT_EQ(terminate.exit_code, 0) << terminate.out << terminate.err;
  EXPECT_THAT(terminate.out, HasSubstr("Terminate 2/2\n"));
  EXPECT_EQ(world.engine().GetContainer("shop-web-1")->status, "destroyed");
  EXPECT_THAT(Tembra(world, {"projects"}).out, EndsWith("Output 2/2\n- Message No projects found\n"));
  // A destroyed project drops out of the default list but still shows with --all.
  EXPECT_THAT(Tembra(world, {"projects", "--all"}).out, HasSubstr("  Status DESTROYED\n"));
}

TEST(EngineCommandsBinaryTest, AnEngineThatIsDownIsNamedInTheHint) {
  test::EngineWorld world({.engine = false, .ports = test::Ports::kBuiltIn});
  const std::string flow = world.WriteHomeFile("shop.yaml", kFlow);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", flow}, {"projects"}, {"projects", "start", "shop"}, {"session", "shop"}}) {
    const test::RunResult result = Tembra(world, args);
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_THAT(result.err, StartsWith("Error\n- ")) << args[0];
    EXPECT_THAT(result.err, EndsWith(kApiHint)) << args[0];
    // Three newlines: the Error heading, one reason line and the hint.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3) << result.err;
  }
  const test::RunResult run = Tembra(world, {"run", flow});
  EXPECT_THAT(run.out, HasSubstr("- Api [FAILED]"));
  EXPECT_THAT(run.out, Not(HasSubstr("Create")));
}

TEST(EngineCommandsBinaryTest, AWrongSecretGivesBothHints) {
  // The stored secret differs from the engine's, so both hints appear and no project is created.
  test::EngineWorld world({.stored_secret = "self.not-the-engines-secret", .ports = test::Ports::kBuiltIn});
  const std::string flow = world.WriteHomeFile("shop.yaml", kFlow);
  const test::RunResult run = Tembra(world, {"run", flow});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, StartsWith("Error\n- "));
  EXPECT_THAT(
      run.err,
      EndsWith("\n- Please ensure that the tembra api is running\n- Please ensure that the secret is correct\n"));
  EXPECT_TRUE(world.engine().ProjectNames().empty());
}

TEST(EngineCommandsBinaryTest, AMissingFlowFailsBeforeTheEngineIsAsked) {
  test::EngineWorld world({.ports = test::Ports::kBuiltIn});
  const std::string missing = world.home() + "/missing.yaml";
  const test::RunResult run = Tembra(world, {"run", missing});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "Error\n- Stat " + missing + ": no such file or directory\n- Please ensure the flow path is correct\n");
  EXPECT_THAT(run.out, HasSubstr("- Flow [FAILED]"));
  // The flow file is checked before any connection is made, so the engine receives no request at
  // all.
  EXPECT_TRUE(world.engine().Requests().empty());
}

}  // namespace
