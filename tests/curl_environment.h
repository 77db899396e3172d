#pragma once
// Including this header in a test file makes its test binary initialise
// libcurl once before any test runs, as the tool's entry point does.

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace test {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};

// One registration per binary, however many files include this header.
inline ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace test
