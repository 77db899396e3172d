#include "cmd/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "console/terminal.h"
#include "support/screen.h"
#include "support/test_support.h"

namespace cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Execute runs in-process in a world whose home is a temporary directory.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() { world_.home = home_.path(); }

  int Run(const std::vector<std::string>& args) {
    return Execute(args, core::Context::Background(), screen_.terminal, world_);
  }

  test::TempDir home_;
  World world_;
  test::Screen screen_;
  test::SyncStream& out_ = screen_.out;
  test::SyncStream& err_ = screen_.err;
};

TEST_F(ExecuteTest, HelpGoesToOutAndGivesZero) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_THAT(out_.str(), StartsWith("It provides various commands to interact with tembra product\n"));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ExecuteTest, ParserErrorIsPrintedOnceWithoutHints) {
  EXPECT_EQ(Run({"run"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Error\n- Requires the flow path\n");
}

TEST_F(ExecuteTest, InfoWritesItsOutputSection) {
  EXPECT_EQ(Run({"info"}), 0);
  EXPECT_THAT(out_.str(), HasSubstr("- CLI v1.0.0\n  User root\n  Directory " + home_.path() + "/.korvan\n"));
  EXPECT_THAT(out_.str(), HasSubstr("- tembra Not Logged In\n  Namespace tembra\n  User -\n"));
}

// A trace line can hold what a peer sent, such as a WebSocket handshake's
// reason phrase, where an 8-bit CSI (C2 9B) is legal text, and any byte at
// all, a raw 8-bit CSI (9B) among them.
TEST(TraceOnTest, WritesEachLineSanitizedOnStandardError) {
  test::Screen screen;
  const net::TraceSink sink = TraceOn(screen.terminal);
  sink(
      "socket: connect ws://localhost:9103 -> 403: bad handshake (403 \xc2\x9b"
      "2J\x1b]52;c;eA==\x07no)");
  sink("http: GET /x -> 200");
  sink(
      "socket: connect ws://localhost:9103 -> 400: bad handshake (\x9b"
      "2J\xe2\x80\xae"
      "on)");
  EXPECT_EQ(screen.err.str(),
            "socket: connect ws://localhost:9103 -> 403: bad handshake (403 no)\nhttp: GET /x -> 200\n"
            "socket: connect ws://localhost:9103 -> 400: bad handshake (\xef\xbf\xbd"
            "2J<U+202E>on)\n");
  EXPECT_EQ(screen.out.str(), "");
}

}  // namespace
}  // namespace cmd
