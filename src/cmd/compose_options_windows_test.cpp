// Where compose writes a flow on Windows: paths as Windows users write them.
#include <gtest/gtest.h>

#include "cmd/compose.h"

namespace cmd {
namespace {

// Windows-style fixtures: the config directory and the owner whose user id is prefixed to a short
// identifier.
constexpr char kConfigDir[] = "C:\\Users\\u\\.korvan";
const tembra::FlowOwner kOwner{.user_id = "u1", .name_space = "acme"};

// Forward slashes become backslashes and ".." is cleaned, so "e:/flows/../x.yml" gives "e:\x.yml".
// A UNC path is kept, and a trailing "\" or "/" appends the id-named file.
TEST(ComposeWindowsTest, SettlesWindowsPaths) {
  const struct {
    std::vector<std::string> args;
    std::string working_dir;
    std::string path;
  } kCases[] = {
      {{"demo"}, "D:\\work", "C:\\Users\\u\\.korvan\\flows\\u1@demo.yaml"},
      {{"demo", "E:\\flows\\x"}, "D:\\work", "E:\\flows\\x.yaml"},
      {{"demo", "e:/flows/../x.yml"}, "D:\\work", "e:\\x.yml"},
      {{"demo", "\\\\server\\share\\x.yaml"}, "D:\\work", "\\\\server\\share\\x.yaml"},
      {{"demo", "sub\\x"}, "D:\\work", "D:\\work\\sub\\x.yaml"},
      {{"demo", "out\\"}, "D:\\work", "D:\\work\\out\\u1@demo.yaml"},
      {{"demo", "out/"}, "D:\\work", "D:\\work\\out\\u1@demo.yaml"},
      {{"demo", "x"}, "", "C:\\Users\\u\\.korvan\\flows\\x.yaml"},
  };
  for (const auto& c : kCases) {
    const auto options = MakeComposeOptions(c.args, {}, kConfigDir, c.working_dir, kOwner);
    ASSERT_TRUE(options.ok()) << options.error();
    // Streams the last argument so a failing case names the path it settled.
    EXPECT_EQ(options->Path, c.path) << c.args.back();
  }
}

}  // namespace
}  // namespace cmd
