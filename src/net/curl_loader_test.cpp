#include "net/curl_loader.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(CurlLoaderTest, OnlyAThreadSafeLibcurlIsUsed) {
  curl_version_info_data info{};
  EXPECT_FALSE(ThreadSafe(nullptr));
  info.features = CURL_VERSION_SSL | CURL_VERSION_HTTP2;
  EXPECT_FALSE(ThreadSafe(&info));
  info.features |= CURL_VERSION_THREADSAFE;
  EXPECT_TRUE(ThreadSafe(&info));

  std::string error;
  EXPECT_NE(LoadCurl(&error), nullptr) << "this machine's libcurl: " << error;
}

}  // namespace
}  // namespace net
