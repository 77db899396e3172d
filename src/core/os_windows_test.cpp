#include <gtest/gtest.h>

#include <string>

#include "core/os.h"

namespace core {
namespace {

// Only a web address reaches the shell, which would run or open anything
// else. (Opening a real one would start a browser: not done here.)
TEST(OsWindowsTest, OpenUrlGivesTheShellWebAddressesOnly) {
  const std::string refused[] = {"C:\\Windows\\System32\\calc.exe",
                                 "file:///C:/Windows/System32/calc.exe",
                                 "calc",
                                 "http://",
                                 "https:",
                                 "",
                                 "ms-settings:",
                                 "\\\\server\\share\\x.exe",
                                 std::string("http://x\0y", 10)};
  for (const std::string& url : refused) {
    const Status opened = OpenUrl(url, "C:\\Windows\\System32");
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_EQ(opened.error(), "open URL: not an http or https URL") << url;
  }
}

}  // namespace
}  // namespace core
