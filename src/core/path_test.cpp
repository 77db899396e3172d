// Path rules that are the same on every system.
#include "core/path.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(PathTest, OneSegmentNamesAFileInTheDirectoryItIsPutIn) {
  // Dots are only refused as exactly "." or ".."; "...", "..a" and "a.." all pass.
  for (const std::string_view name : {"a", "u1@demo.yaml", "...", "..a", "a..", ".hidden", "a b", "é"}) {
    EXPECT_TRUE(IsOneSegment(name)) << name;
  }
  // The NUL cases carry explicit lengths, since a C string would end before the NUL reached
  // IsOneSegment.
  for (const std::string_view name :
       {std::string_view(), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
        std::string_view("/a"), std::string_view("a/"), std::string_view("a\\b"), std::string_view("..\\x"),
        std::string_view("a\0b", 3), std::string_view("\0", 1)}) {
    EXPECT_FALSE(IsOneSegment(name)) << name;
  }
}

}  // namespace
}  // namespace core
