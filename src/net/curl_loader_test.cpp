/*
 * Checks that ThreadSafe accepts only a version record carrying the thread-safe feature bit, and
 * that LoadCurl succeeds here and returns the same table on a second call. At compile time it also
 * checks which value types the option concept and CurlInfoType accept for sample options and
 * information.
 */
#include "net/curl_loader.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(CurlLoaderTest, OnlyAThreadSafeLibcurlIsUsed) {
  curl_version_info_data info{};
  EXPECT_FALSE(ThreadSafe(nullptr));
  // Other feature bits alone are not enough; only CURL_VERSION_THREADSAFE makes the check pass.
  info.features = CURL_VERSION_SSL | CURL_VERSION_HTTP2;
  EXPECT_FALSE(ThreadSafe(&info));
  info.features |= CURL_VERSION_THREADSAFE;
  EXPECT_TRUE(ThreadSafe(&info));

  const auto loaded = LoadCurl();
  ASSERT_TRUE(loaded.ok()) << "this machine's libcurl: " << loaded.error();
  // Comparing the pointers checks that the static table is built once and not rebuilt on each
  // call.
  EXPECT_EQ(LoadCurl().value(), loaded.value()) << "loaded once";
}

struct Record {
  int field = 0;
};
// Three callbacks that each differ from curl_write_callback in at most one place: WriteSigned in
// the constness of its data pointer, WriteInt in its return type; only Write matches exactly.
std::size_t Write(char*, std::size_t, std::size_t, void*) { return 0; }
std::size_t WriteSigned(char*, std::size_t, std::size_t, const void*) { return 0; }
int WriteInt(char*, std::size_t, std::size_t, void*) { return 0; }

// Options take exactly the type libcurl reads: what varargs would have
// passed on unchecked does not compile.
static_assert(CurlOptionValue<CURLOPT_NOSIGNAL, long>);
static_assert(!CurlOptionValue<CURLOPT_NOSIGNAL, int>, "an int where libcurl reads a long");
static_assert(!CurlOptionValue<CURLOPT_NOSIGNAL, bool>);
static_assert(!CurlOptionValue<CURLOPT_TIMEOUT_MS, long long>);
static_assert(CurlOptionValue<CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t>);
static_assert(!CurlOptionValue<CURLOPT_POSTFIELDSIZE_LARGE, int>);
static_assert(CurlOptionValue<CURLOPT_URL, const char*>);
static_assert(!CurlOptionValue<CURLOPT_URL, long>);
static_assert(!CurlOptionValue<CURLOPT_URL, const std::string*>);
static_assert(CurlOptionValue<CURLOPT_ERRORBUFFER, char*>);
static_assert(!CurlOptionValue<CURLOPT_ERRORBUFFER, const char*>, "libcurl writes into it");
static_assert(CurlOptionValue<CURLOPT_HTTPHEADER, curl_slist*>);
static_assert(!CurlOptionValue<CURLOPT_HTTPHEADER, const char*>);
// A callback's data may be any pointer to a mutable object, but not a pointer to const and not a
// non-pointer.
static_assert(CurlOptionValue<CURLOPT_WRITEDATA, Record*>);
static_assert(!CurlOptionValue<CURLOPT_WRITEDATA, const Record*>);
static_assert(!CurlOptionValue<CURLOPT_WRITEDATA, long>);
static_assert(CurlOptionValue<CURLOPT_WRITEFUNCTION, decltype(&Write)>);
static_assert(!CurlOptionValue<CURLOPT_WRITEFUNCTION, decltype(&WriteSigned)>);
static_assert(!CurlOptionValue<CURLOPT_WRITEFUNCTION, decltype(&WriteInt)>);
static_assert(!CurlOptionValue<CURLOPT_WRITEFUNCTION, Record*>);
// CurlInfoType follows the type bits of each CURLINFO number: the response code is a long, the
// content length a curl_off_t, the effective URL a char*.
static_assert(std::is_same_v<CurlInfoType<CURLINFO_RESPONSE_CODE>, long>);
static_assert(std::is_same_v<CurlInfoType<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T>, curl_off_t>);
static_assert(std::is_same_v<CurlInfoType<CURLINFO_EFFECTIVE_URL>, char*>);

}  // namespace
}  // namespace net
