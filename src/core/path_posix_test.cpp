// Paths as POSIX systems write them.
#include <gtest/gtest.h>

#include "core/path.h"

namespace core {
namespace {

TEST(PathTest, CleanPath) {
  struct Case {
    const char* path;
    const char* clean;
  };
  for (const Case& c : {
           // Empty input gives ".", and "/.." gives "/" because a ".." above a rooted path is
           // dropped. In "a/../../x" the first ".." pops "a", and the second finds nothing to pop,
           // so it is kept as a leading one, giving "../x".
           Case{"", "."},
           Case{"a//b/./c/..", "a/b"},
           Case{"/..", "/"},
           Case{"/", "/"},
           Case{"a/..", "."},
           Case{"..", ".."},
           Case{"../../a/x/", "../../a/x"},
           Case{"a/../../x", "../x"},
           Case{"//home//u///volume/", "/home/u/volume"},
           Case{"/work/here/./a/../b/./c", "/work/here/b/c"},
       }) {
    EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
  }
}

TEST(PathTest, DirCleansTheDirectoryPart) {
  struct Case {
    const char* path;
    const char* dir;
  };
  for (const Case& c : {
           // Dir cuts after the last "/" and cleans what comes before it. A trailing slash keeps
           // the last element, "/volume" leaves the root "/", and "a/../../x" cleans "a/../../"
           // down to "..".
           Case{"/home/u/.korvan/volume", "/home/u/.korvan"},
           Case{"/home/u/.korvan/volume/", "/home/u/.korvan/volume"},
           Case{"volume", "."},
           Case{"", "."},
           Case{"/volume", "/"},
           Case{"/", "/"},
           Case{"//home//u///volume", "/home/u"},
           Case{"/home/./u/../w/volume", "/home/w"},
           Case{"/../../volume", "/"},
           Case{"a/b", "a"},
           Case{"../x", ".."},
           Case{"../../a/x", "../../a"},
           Case{"a/../../x", ".."},
           Case{"./x", "."},
       }) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
  }
}

TEST(PathTest, JoinPath) {
  EXPECT_EQ(JoinPath({"/home/u", ".korvan", "config.yaml"}), "/home/u/.korvan/config.yaml");
  // Parts that already end in "/" get no extra separator, so the result has no doubled slash.
  EXPECT_EQ(JoinPath({"/home/u/", "flows/", "demo.yaml"}), "/home/u/flows/demo.yaml");
  EXPECT_EQ(JoinPath({"/", "x"}), "/x");
  EXPECT_EQ(JoinPath({"", "x", ""}), "x");
  EXPECT_EQ(JoinPath({"a", "../b"}), "a/../b") << "joining does not clean";
  // On POSIX a backslash is an ordinary character, so JoinPath still adds "/" after it.
  EXPECT_EQ(JoinPath({"a\\", "b"}), "a\\/b") << "a backslash is no separator";
}

TEST(PathTest, AbsolutePathsBeginWithASlash) {
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("/home/u"));
  // Drive and share forms are relative here: only a leading "/" gives POSIX a root length.
  for (const char* path : {"", "a", "./a", "../a", "C:/x", "C:\\x", "\\\\server\\share"}) {
    EXPECT_FALSE(IsAbsolutePath(path)) << path;
  }
}

}  // namespace
}  // namespace core
