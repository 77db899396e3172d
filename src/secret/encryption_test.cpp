/*
 * Tests Encryption end to end: round trips and the stored length formula, fresh nonces, each kind
 * of Decrypt failure, key sizes, the program-key helpers, and behaviour when the crypto loader
 * fails. Most tests use kKey; the last swaps in test::MissingCrypto through StoredSecrets to check
 * that DecryptOrPlain fails instead of passing text on.
 */
#include "secret/encryption.h"

#include <gtest/gtest.h>

#include <string>

#include "core/build_config.h"
#include "secret/base64.h"
#include "support/missing_crypto.h"

namespace secret {
namespace {

// 32 characters, so AES-256.
const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(EncryptionTest, RoundTripsTextsOfEveryShape) {
  const Encryption enc = MakeEncryption(kKey);
  const std::string cases[] = {
      "", "a", "secret value", std::string(32, 'x'), std::string("\0\xff\n", 3), "ünïcödé ✓", std::string(10000, 'q')};
  for (const auto& plain : cases) {
    auto stored = enc.Encrypt(plain);
    ASSERT_TRUE(stored.ok()) << stored.error();
    // 4 × ceil((n + 28) / 3) in integer form: n = 1 gives (1 + 30) / 3 = 10 groups, 40 characters.
    EXPECT_EQ(stored->size(), 4 * ((plain.size() + 28 + 2) / 3));
    auto back = enc.Decrypt(*stored);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, plain);
  }
}

TEST(EncryptionTest, StoredFormLengths) {
  const Encryption enc = MakeEncryption(kKey);
  auto empty = enc.Encrypt("");
  ASSERT_TRUE(empty.ok());
  // 0 + 28 = 28 bytes, ceil(28 / 3) = 10 groups, 40 characters.
  EXPECT_EQ(empty->size(), 40u);
  auto thirty_two = enc.Encrypt(std::string(32, 'k'));
  ASSERT_TRUE(thirty_two.ok());
  // 32 + 28 = 60 bytes, a multiple of three, so 80 characters and no padding.
  EXPECT_EQ(thirty_two->size(), 80u);
  EXPECT_EQ(thirty_two->find('='), std::string::npos);
}

TEST(EncryptionTest, SameTextEncryptsDifferentlyEachTime) {
  const Encryption enc = MakeEncryption(kKey);
  auto a = enc.Encrypt("same");
  auto b = enc.Encrypt("same");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // The nonces themselves differ, not only the encodings.
  EXPECT_NE(DecodeBase64Url(*a)->substr(0, kNonceSize), DecodeBase64Url(*b)->substr(0, kNonceSize));
}

TEST(EncryptionTest, DecryptFailures) {
  const Encryption enc = MakeEncryption(kKey);
  auto stored = enc.Encrypt("the token");
  ASSERT_TRUE(stored.ok());

  // Index 3 is the space, the first character outside the alphabet.
  EXPECT_EQ(enc.Decrypt("not base64!").error(), "illegal base64 data at input byte 3");
  // Eight characters decode to 6 bytes, fewer than a nonce.
  EXPECT_EQ(enc.Decrypt("AAAAAAAA").error(), kTooShort);  // 6 bytes
  // Empty text decodes to zero bytes, which also cannot hold a nonce.
  EXPECT_EQ(enc.Decrypt("").error(), kTooShort);
  // A nonce and no tag.
  EXPECT_EQ(enc.Decrypt(EncodeBase64Url(std::string(kNonceSize + 4, 'n'))).error(), kAuthFailed);

  // One character changed, at the nonce, the ciphertext and the tag.
  for (std::size_t pos : {std::size_t{0}, std::size_t{17}, stored->size() - 6}) {
    std::string changed = *stored;
    // Swapping between two alphabet characters keeps the text decodable, so the failure comes from
    // authentication, not from the decoder.
    changed[pos] = changed[pos] == 'A' ? 'B' : 'A';
    EXPECT_EQ(enc.Decrypt(changed).error(), kAuthFailed) << pos;
  }
  // The tag cut off.
  auto raw = DecodeBase64Url(*stored);
  ASSERT_TRUE(raw.ok());
  // Without its tag the value is refused as kAuthFailed either by Decrypt's size check or by the
  // tag check.
  EXPECT_EQ(enc.Decrypt(EncodeBase64Url(raw->substr(0, raw->size() - kTagSize))).error(), kAuthFailed);

  const Encryption other = MakeEncryption("fedcba9876543210fedcba9876543210");
  // A different key of the right size fails only at the tag check.
  EXPECT_EQ(other.Decrypt(*stored).error(), kAuthFailed);
}

TEST(EncryptionTest, KeySizeSelectsAesVariant) {
  // 16, 24 and 32 bytes each select a valid AES variant.
  for (std::size_t size : {16u, 24u, 32u}) {
    const Encryption enc = MakeEncryption(std::string(size, 'k'));
    auto stored = enc.Encrypt("x");
    ASSERT_TRUE(stored.ok()) << size;
    EXPECT_EQ(*enc.Decrypt(*stored), "x");
  }
  const Encryption bad = MakeEncryption("short");
  EXPECT_EQ(bad.Encrypt("x").error(), "invalid key size 5");
  // "AAAA" would decode, but the key size is checked first.
  EXPECT_EQ(bad.Decrypt("AAAA").error(), "invalid key size 5");
}

TEST(EncryptionTest, ProgramKeyHelpers) {
  // The program key must be 32 bytes, AES-256.
  ASSERT_EQ(std::string(build::kSecretKey).size(), 32u);
  auto stored = StoredSecrets().Encrypt("engine-secret");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(MakeEncryption(build::kSecretKey).Decrypt(*stored).value(), "engine-secret");
  EXPECT_EQ(StoredSecrets().DecryptOrPlain(*stored).value(), "engine-secret");
  // Values written in plain by hand come back unchanged.
  for (const std::string& plain :
       {std::string(), std::string("self.abc"), std::string("plain-token-value-with-enough-length-to-decode"),
        std::string(40, 'A')}) {
    // None of these opens: "self.abc" has '.', the token's 46 characters are not a multiple of
    // four, 40 'A' decode to 30 zero bytes that fail authentication, and empty returns at once.
    EXPECT_EQ(StoredSecrets().DecryptOrPlain(plain).value(), plain);
  }
}

// Without libcrypto no stored value can be read: whether it is a ciphertext
// cannot be told, so none is handed on as if it were plain text. The failure
// is the loader's, with its hint to install the library.
TEST(EncryptionTest, WithoutLibcryptoAStoredValueIsAFailureNotPlainText) {
  auto stored = StoredSecrets().Encrypt("engine-secret");
  ASSERT_TRUE(stored.ok());
  // Reference failure whose error and hints DecryptOrPlain must pass on unchanged.
  const core::Result<const core::CryptoProvider*> missing = test::MissingCrypto();
  ASSERT_FALSE(missing.ok());

  const Encryption without = StoredSecrets(test::MissingCrypto);
  // A real ciphertext and plain-looking values fail alike, since without the library they cannot
  // be told apart.
  for (const std::string& text : {*stored, std::string("self.abc"), std::string(40, 'A')}) {
    SCOPED_TRACE(text);
    auto read = without.DecryptOrPlain(text);
    ASSERT_FALSE(read.ok()) << "read as " << read.value();
    EXPECT_EQ(read.error(), missing.error());
    EXPECT_EQ(read.hints(), missing.hints());
  }
  // The empty-value shortcut runs before the loader.
  EXPECT_EQ(without.DecryptOrPlain("").value(), "") << "nothing stored needs no library";
  EXPECT_EQ(without.Decrypt(*stored).error(), missing.error());
  // Both reach the loader with a valid key and fail with its error.
  EXPECT_EQ(without.Encrypt("x").error(), missing.error());
}

}  // namespace
}  // namespace secret
