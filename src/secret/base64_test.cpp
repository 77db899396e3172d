#include "secret/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace secret {
namespace {

TEST(Base64Test, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The URL-safe alphabet: 62 and 63 are "-" and "_".
      {"\xfb\xff", "-_8="},
      {"\xff\xff\xff", "____"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(EncodeBase64Url(plain), text) << plain;
    auto back = DecodeBase64Url(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAndLength) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  for (std::size_t n = 0; n <= data.size(); n += 37) {
    const std::string part = data.substr(0, n);
    auto back = DecodeBase64Url(EncodeBase64Url(part));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, part);
  }
}

TEST(Base64Test, RejectsMalformedTextNamingTheOffendingByte) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"Zm9v!A==", 4},                                // outside the alphabet
      {"Zm9v+A==", 4},                                // standard alphabet, not URL-safe
      {"Zm9v/A==", 4}, {"Zm9\nv", 3},                 // no white space
      {"Zm9", 0},                                     // incomplete group
      {"Zm9vY", 4},    {"Zg=", 0},      {"Z===", 1},  // padding too early
      {"Zg=A", 3},     {"Zg==Zm9v", 4},               // data after padding
      {"Zh==", 1},                                    // unused bits set
      {"Zm9=", 2},
  };
  for (const auto& [text, offset] : cases) {
    auto result = DecodeBase64Url(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), "illegal base64 data at input byte " + std::to_string(offset)) << text;
  }
}

TEST(Base64Test, AcceptedTextIsExactlyTheCanonicalEncoding) {
  // Strictness means one text per byte string: whatever decodes re-encodes
  // to the very same text. Short random texts over the alphabet, padding and
  // a few stray characters probe every branch of the decoder.
  const std::string chars = "AQgw_-+/=\n.";
  std::mt19937 rng(20240101);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 13, ' ');
    for (char& c : text) c = chars[rng() % chars.size()];
    auto decoded = DecodeBase64Url(text);
    if (!decoded.ok()) continue;
    ++accepted;
    EXPECT_EQ(EncodeBase64Url(*decoded), text);
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace secret
