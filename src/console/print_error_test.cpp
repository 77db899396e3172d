#include "console/print_error.h"

#include <gtest/gtest.h>

#include <sstream>

#include "console/terminal.h"

namespace console {
namespace {

TEST(PrintErrorTest, FormatsMessageAndHints) {
  SetColorEnabled(false);
  struct Case {
    std::string error;
    core::Hints hints;
    std::string want;
  } cases[] = {
      {"401 invalid token", {}, "Error\n- 401 invalid token\n"},
      {"a\nb",
       {"please retry", "Keep Case and length as is "},
       "Error\n- A b\n- please retry\n- Keep Case and length as is \n"},
      {"  padded  ", {}, "Error\n- Padded\n"},
      {std::string(300, 'x'), {}, "Error\n- X" + std::string(127, 'x') + " ...\n"},
      {"100% done", {}, "Error\n- 100% done\n"},
      {"", {"hint"}, "Error\n- \n- hint\n"},
      // 127 ASCII bytes then a two-byte character: the cut keeps the character out whole.
      {std::string(127, 'y') + "\xc3\xa9", {}, "Error\n- Y" + std::string(126, 'y') + " ...\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    PrintError(err, c.error, c.hints);
    EXPECT_EQ(err.str(), c.want) << c.error;
  }
}

TEST(PrintErrorTest, ColoursEveryLine) {
  SetColorEnabled(true);
  std::ostringstream err;
  PrintError(err, core::Fail("boom", {"Please try again"}));
  EXPECT_EQ(err.str(), "\x1b[31;1mError\x1b[0m\n\x1b[31m- Boom\x1b[0m\n\x1b[31m- Please try again\x1b[0m\n");
  SetColorEnabled(false);
}

}  // namespace
}  // namespace console
