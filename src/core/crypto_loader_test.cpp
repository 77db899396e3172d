#include "core/crypto_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace core {
namespace {

// SHA-256 through the table, in lower-case hexadecimal.
std::string Sha256Hex(const CryptoFunctions& crypto, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (crypto.digest(data.data(), data.size(), digest.data(), &size, crypto.sha256(), nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

// The first use from many threads at once: one load, one table for all, and
// the same table afterwards.
TEST(CryptoLoaderTest, ConcurrentFirstUseLoadsOneTable) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<Result<const CryptoFunctions*>> results(kThreads, Failure{"not run", {}});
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
  const CryptoFunctions* table = *results[0];
  ASSERT_NE(table, nullptr);
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, table);
  }
  auto again = LoadCrypto();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, table);

  // The functions are the library's: the digest of "abc" is the known one.
  EXPECT_EQ(Sha256Hex(*table, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoLoaderTest, MissingLibraryOrFunctionIsAFailureWithAHint) {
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
