// Paths as Windows writes them: either slash separates, "\" is written, and
// drives and shares are roots.
#include <gtest/gtest.h>

#include "core/path.h"

namespace core {
namespace {

TEST(PathWindowsTest, AbsolutePathsHaveADriveAShareOrARoot) {
  // Either slash separates, so "c:/x" has the three-character root "c:/" and "//server/share" is a
  // share root: every one is rooted.
  for (const char* path : {"C:\\", "C:\\Users\\u", "c:/x", "\\\\server\\share\\x", "//server/share", "\\x", "/x"}) {
    EXPECT_TRUE(IsAbsolutePath(path)) << path;
  }
  // "C:" and "C:x" have the two-character root "C:", which RootOf marks unrooted because it leans
  // on the drive's working directory.
  for (const char* path : {"", "x", ".\\x", "..\\x", "C:x", "C:"}) {
    EXPECT_FALSE(IsAbsolutePath(path)) << path;
  }
}

TEST(PathWindowsTest, JoinPathWritesBackslashes) {
  EXPECT_EQ(JoinPath({"C:\\Users\\u", ".korvan", "config.yaml"}), "C:\\Users\\u\\.korvan\\config.yaml");
  // Only the separator JoinPath inserts is a backslash; a "/" already ending "flows/" stays as
  // written and gets nothing added.
  EXPECT_EQ(JoinPath({"C:\\Users\\u\\", "flows/", "x.yaml"}), "C:\\Users\\u\\flows/x.yaml");
  EXPECT_EQ(JoinPath({"", "x", ""}), "x");
}

TEST(PathWindowsTest, CleanPath) {
  struct Case {
    const char* path;
    const char* clean;
  };
  for (const Case& c : {
           // "C:a\..\..\b" keeps its surplus ".." because the bare drive root is not rooted,
           // giving "C:..\b". "//server/share" is all root (length 14), written with backslashes
           // plus a closing one.
           Case{"", "."},
           Case{"a//b/.\\c\\..", "a\\b"},
           Case{"C:\\Users\\u\\.korvan/flows/../x.yaml", "C:\\Users\\u\\.korvan\\x.yaml"},
           Case{"c:/..", "c:\\"},
           Case{"C:\\", "C:\\"},
           Case{"C:", "C:"},
           Case{"C:a\\..\\..\\b", "C:..\\b"},
           Case{"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
           Case{"//server/share", "\\\\server\\share\\"},
           Case{"\\a\\..\\..", "\\"},
           Case{"..\\../a/x/", "..\\..\\a\\x"},
       }) {
    EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
  }
}

TEST(PathWindowsTest, DirTakesEitherSeparator) {
  struct Case {
    const char* path;
    const char* dir;
  };
  for (const Case& c : {
           // "C:volume" has no separator, so Dir falls back to its root "C:" and cleans it to
           // "C:".
           Case{"C:\\Users\\u\\.korvan/volume", "C:\\Users\\u\\.korvan"},
           Case{"C:\\Users\\u\\.korvan\\volume\\", "C:\\Users\\u\\.korvan\\volume"},
           Case{"C:\\volume", "C:\\"},
           Case{"C:volume", "C:"},
           Case{"volume", "."},
           Case{"\\\\server\\share\\x", "\\\\server\\share\\"},
           Case{"a/b\\c", "a\\b"},
       }) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
  }
}

}  // namespace
}  // namespace core
