#include "docker/catalogue.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(DockerCatalogueTest, ParentDirectoryCleansThePath) {
  struct Case {
    const char* path;
    const char* parent;
  };
  for (const Case& c : {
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
    EXPECT_EQ(ParentDirectory(c.path), c.parent) << c.path;
  }
}

TEST(DockerCatalogueTest, CleanPathLikeTheUsualRule) {
  EXPECT_EQ(CleanPath("a//b/./c/.."), "a/b");
  EXPECT_EQ(CleanPath("/.."), "/");
  EXPECT_EQ(CleanPath("a/.."), ".");
  EXPECT_EQ(CleanPath(".."), "..");
}

}  // namespace
}  // namespace service
