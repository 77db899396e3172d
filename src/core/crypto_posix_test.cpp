#include "core/crypto_posix.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"

namespace core {
namespace {

// The first use from many threads at once: one load, one provider for all,
// and the same provider afterwards.
TEST(CryptoPosixTest, ConcurrentFirstUseLoadsOneProvider) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<Result<const CryptoProvider*>> results(kThreads, Failure{"not run", {}});
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&start, &results, i] {
        start.arrive_and_wait();
        results[i] = LoadCrypto();
      });
    }
  }
  ASSERT_TRUE(results[0].ok()) << results[0].error();
  const CryptoProvider* provider = *results[0];
  ASSERT_NE(provider, nullptr);
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, provider);
  }
  auto again = LoadCrypto();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, provider);

  // The functions are the library's: the digest of "abc" is the known one.
  Hash hash(*provider, HashAlgorithm::kSha256);
  hash.Update(std::string_view("abc"));
  auto digest = hash.Finish();
  ASSERT_TRUE(digest.ok()) << digest.error();
  std::string hex;
  AppendHex(hex, digest->view());
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoPosixTest, MissingLibraryOrFunctionIsAFailureWithAHint) {
  struct Case {
    const char* library;
    std::string error_start;
  };
  const Case cases[] = {
      {"libtembra-test-absent.so.3", "cannot load libcrypto: libtembra-test-absent.so.3: "},
      // A library that loads but is not libcrypto: the first function is
      // missing.
      {"libc.so.6", "libc.so.6 lacks RAND_bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    auto loaded = LoadCryptoFrom(c.library);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().substr(0, c.error_start.size()), c.error_start) << loaded.error();
    ASSERT_EQ(loaded.hints().size(), 1u);
    EXPECT_NE(loaded.hints()[0].find("libcrypto.so.3"), std::string::npos) << loaded.hints()[0];
  }
}

}  // namespace
}  // namespace core
