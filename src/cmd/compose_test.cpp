#include "cmd/compose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cmd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr char kConfigDir[] = "/home/u/.korvan";
constexpr char kWorkingDir[] = "/work/here";

struct PathCase {
  std::vector<std::string> args;
  std::string working_dir;
  std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << " '" << arg << "'";
}

class ComposePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ComposePathTest, SettlesPath) {
  const ComposeOptions options = MakeComposeOptions(GetParam().args, {}, kConfigDir, GetParam().working_dir);
  EXPECT_EQ(options.Id, GetParam().args.front());
  EXPECT_EQ(options.Path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ComposePathTest,
                         ::testing::Values(
                             // One argument, or three and more: the default under the configuration directory.
                             PathCase{{"demo"}, kWorkingDir, "/home/u/.korvan/flows/demo.yaml"},
                             PathCase{{"u1@demo"}, kWorkingDir, "/home/u/.korvan/flows/u1@demo.yaml"},
                             PathCase{{"demo", "a", "b"}, kWorkingDir, "/home/u/.korvan/flows/demo.yaml"},
                             // Two: the second, made absolute against the working directory.
                             PathCase{{"demo", "demo.yaml"}, kWorkingDir, "/work/here/demo.yaml"},
                             PathCase{{"demo", "out"}, kWorkingDir, "/work/here/out.yaml"},
                             PathCase{{"demo", "out.json"}, kWorkingDir, "/work/here/out.json"},
                             PathCase{{"demo", "build/"}, kWorkingDir, "/work/here/build/demo.yaml"},
                             PathCase{{"demo", "./a/../b/./c"}, kWorkingDir, "/work/here/b/c.yaml"},
                             PathCase{{"demo", "/tmp/x.yml"}, kWorkingDir, "/tmp/x.yml"},
                             PathCase{{"demo", "/tmp//flows/"}, kWorkingDir, "/tmp/flows/demo.yaml"},
                             PathCase{{"demo", "v1.2/out"}, kWorkingDir, "/work/here/v1.2/out.yaml"},
                             PathCase{{"demo", "dir.d\\out"}, kWorkingDir, "/work/here/dir.d\\out.yaml"},
                             PathCase{{"demo", ".hidden"}, kWorkingDir, "/work/here/.hidden"},
                             // Without a working directory the path goes under the configuration directory.
                             PathCase{{"demo", "out"}, "", "/home/u/.korvan/flows/out.yaml"}));

TEST(ComposeOptionsTest, VariablesNeedExactlyOneEqualsSign) {
  const ComposeOptions options = MakeComposeOptions(
      {"demo"}, {"PORT=8080", "HOST=db", "URL=a=b", "PORT", "EMPTY=", "PORT=9090"}, kConfigDir, kWorkingDir);
  EXPECT_THAT(options.Variables, ElementsAre(Pair("EMPTY", ""), Pair("HOST", "db"), Pair("PORT", "9090")));
  EXPECT_THAT(options.Template, IsEmpty());
}

}  // namespace
}  // namespace cmd
