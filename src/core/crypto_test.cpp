/*
 * Tests the AES-GCM, hashing, random and wipe functions of core/crypto.h against published
 * vectors, using the provider LoadCrypto returns, so one suite checks whichever platform backend
 * is built. Inputs are written as hex, turned into bytes by FromHex, and results are turned back
 * into lowercase hex by ToHex so they compare as text. CryptoTest's SetUp loads the provider
 * before each fixture test. The parametrized GCM suite seals each vector and then opens the result
 * with that provider.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace core {
namespace {

// wine's BCrypt knows AES-GCM with 128- and 256-bit keys only (Windows knows
// all three sizes): under wine the 192-bit vectors cannot be checked.
bool UnderWine() {
#ifdef _WIN32
  // GetProcAddress yields null when the export is absent, so this is true only where ntdll exports
  // wine_get_version.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  // Off Windows no vector is skipped.
  return false;
#endif
}

using Bytes = std::vector<unsigned char>;

// Two hex digits make one byte, so "0a0b" gives {0x0a, 0x0b}. An empty text gives no bytes, as the
// empty-text vectors need. The loop needs i + 1 < size, so an odd trailing digit is dropped.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Lowercase, high nibble first, so the output matches the vectors' spelling: 0x5f gives b >> 4 = 5
// and b & 0x0f = 15, that is "5f".
std::string ToHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Views the text's characters as unsigned bytes without copying, so HashOf can take a string_view.
std::span<const unsigned char> AsBytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class CryptoTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp stops the test before its body runs, so no test ever dereferences a
  // null crypto_.
  void SetUp() override {
    auto loaded = LoadCrypto();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    crypto_ = *loaded;
  }
  const CryptoProvider* crypto_ = nullptr;
};

// The published AES-GCM test vectors (McGrew and Viega's cases 1-3, 7-9
// and 13-15, as NIST distributes them): the three key sizes, no additional
// data, a 96-bit nonce, texts of none, one and four blocks. (Windows' BCrypt
// takes all three key sizes; wine 8's has no AES-192 in GCM mode, so those
// cases are skipped under wine.)
struct GcmVector {
  // The name becomes the suffix of the test's name. The other fields are lowercase hex, compared
  // with ToHex's output, so they must stay lowercase; cipher has as many bytes as plain, and tag
  // has kGcmTagSize bytes.
  const char* name;
  const char* key;
  const char* nonce;
  const char* plain;
  const char* cipher;
  const char* tag;
};
// Named by their names in a test's output.
void PrintTo(const GcmVector& v, std::ostream* os) { *os << v.name; }

// kFeff192 and kFeff256 extend kFeff128 from 16 to 24 and 32 bytes, one key per AES size.
constexpr char kFeff128[] = "feffe9928665731c6d6a8f9467308308";
constexpr char kFeff192[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c";
constexpr char kFeff256[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
// 24 hex digits, the 12 bytes kGcmNonceSize asks for, as kZeroNonce below also has.
constexpr char kCafe[] = "cafebabefacedbaddecaf888";
constexpr char kZeroNonce[] = "000000000000000000000000";
// 128 hex digits: 64 bytes, four 16-byte AES blocks.
constexpr char kFourBlocks[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b391aafd255";
// Order matters: AesGcmRejectsAChangedTagNonceTextOrKey picks index 8. The key's length selects
// the AES variant: 16, 24 or 32 bytes.
const GcmVector kGcmVectors[] = {
    {"Aes128Empty", "00000000000000000000000000000000", kZeroNonce, "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"Aes128OneBlock", "00000000000000000000000000000000", kZeroNonce, "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"Aes128FourBlocks", kFeff128, kCafe, kFourBlocks,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
     "973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"Aes192Empty", "000000000000000000000000000000000000000000000000", kZeroNonce, "", "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {"Aes192OneBlock", "000000000000000000000000000000000000000000000000", kZeroNonce,
     "00000000000000000000000000000000", "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
    {"Aes192FourBlocks", kFeff192, kCafe, kFourBlocks,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324"
     "d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"Aes256Empty", "0000000000000000000000000000000000000000000000000000000000000000", kZeroNonce, "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"Aes256OneBlock", "0000000000000000000000000000000000000000000000000000000000000000", kZeroNonce,
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"Aes256FourBlocks", kFeff256, kCafe, kFourBlocks,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

// Deriving from CryptoTest gives each parameter a loaded provider in crypto_.
class AesGcmVectorTest : public CryptoTest, public ::testing::WithParamInterface<GcmVector> {};

TEST_P(AesGcmVectorTest, SealsAndOpens) {
  const GcmVector& v = GetParam();
  const Bytes key = FromHex(v.key);
  const Bytes nonce = FromHex(v.nonce);
  const Bytes plain = FromHex(v.plain);
  // The span below has a fixed extent, so the nonce's length is checked before the span is built
  // over it.
  ASSERT_EQ(nonce.size(), kGcmNonceSize);
  const std::span<const unsigned char, kGcmNonceSize> nonce_span(nonce.data(), kGcmNonceSize);
  if (key.size() == 24 && UnderWine()) GTEST_SKIP() << "wine's BCrypt has no AES-192-GCM";

  // The output is as long as the text. For the empty vectors it is empty, and only the tag carries
  // a result.
  Bytes cipher(plain.size(), 0);
  std::array<unsigned char, kGcmTagSize> tag{};
  Status sealed = SealAesGcm(*crypto_, key, nonce_span, plain, cipher, tag);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(ToHex(cipher), v.cipher);
  EXPECT_EQ(ToHex(tag), v.tag);

  // Prefilled with 0xee, so a successful open that left bytes unwritten fails the comparison.
  Bytes opened(cipher.size(), 0xee);
  Status status = OpenAesGcm(*crypto_, key, nonce_span, cipher, tag, opened);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(ToHex(opened), v.plain);
}

INSTANTIATE_TEST_SUITE_P(Published, AesGcmVectorTest, ::testing::ValuesIn(kGcmVectors),
                         [](const ::testing::TestParamInfo<GcmVector>& info) { return std::string(info.param.name); });

// Any change to what was sealed, or another key, fails authentication, and
// nothing of the decrypted text is handed out.
TEST_F(CryptoTest, AesGcmRejectsAChangedTagNonceTextOrKey) {
  // Reordering kGcmVectors changes which vector this is.
  const GcmVector& v = kGcmVectors[8];  // AES-256, four blocks
  const Bytes key = FromHex(v.key);
  const Bytes nonce = FromHex(v.nonce);
  const Bytes cipher = FromHex(v.cipher);
  const Bytes tag = FromHex(v.tag);
  struct Case {
    const char* what;
    Bytes* field;
    std::size_t at;
  };
  // These copies are what OpenAesGcm is given; each case flips the lowest bit of one byte in one
  // of them.
  Bytes changed_key = key, changed_nonce = nonce, changed_cipher = cipher, changed_tag = tag;
  // Each index lies inside its field: 31 is the last byte of the 32-byte key, and 5 falls inside
  // the 12-byte nonce.
  const Case cases[] = {{"tag, first byte", &changed_tag, 0},
                        {"tag, last byte", &changed_tag, kGcmTagSize - 1},
                        {"nonce", &changed_nonce, 5},
                        {"text, first byte", &changed_cipher, 0},
                        {"text, last byte", &changed_cipher, cipher.size() - 1},
                        {"key", &changed_key, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restoring all four copies before each case leaves exactly one change in effect; without it,
    // earlier flips would accumulate.
    changed_key = key, changed_nonce = nonce, changed_cipher = cipher, changed_tag = tag;
    (*c.field)[c.at] ^= 0x01;
    // Prefilled with 0xee, so the check below shows that the failing open overwrote all of it with
    // zeros.
    Bytes out(cipher.size(), 0xee);
    Status status = OpenAesGcm(*crypto_, changed_key, std::span<const unsigned char, kGcmNonceSize>(changed_nonce),
                               changed_cipher, std::span<const unsigned char, kGcmTagSize>(changed_tag), out);
    ASSERT_FALSE(status.ok());
    // Every kind of change gives the same fixed text with no hints, so the failure does not say
    // what differs.
    EXPECT_EQ(status.error(), kAuthenticationFailed);
    EXPECT_TRUE(status.hints().empty());
    EXPECT_EQ(out, Bytes(cipher.size(), 0)) << "the unauthenticated text is wiped";
  }
}

TEST_F(CryptoTest, AesKeysOfOtherSizesAreRefused) {
  // The three accepted sizes come first: 16, 24 and 32 bytes.
  for (const std::size_t size : {16u, 24u, 32u}) EXPECT_TRUE(CheckAesKeySize(size).ok()) << size;
  const Bytes nonce(kGcmNonceSize, 0);
  const std::span<const unsigned char, kGcmNonceSize> nonce_span(nonce.data(), kGcmNonceSize);
  // Sizes next to and between the accepted ones, along with zero and a larger one.
  for (const std::size_t size : {0u, 1u, 15u, 17u, 20u, 31u, 33u, 64u}) {
    SCOPED_TRACE(size);
    // The message carries the size: 15 gives "invalid key size 15".
    const std::string expected = "invalid key size " + std::to_string(size);
    EXPECT_EQ(CheckAesKeySize(size).error(), expected);
    const Bytes key(size, 7);
    Bytes text(4, 0);
    std::array<unsigned char, kGcmTagSize> tag{};
    // Sealing and opening report the refused size in the same words as CheckAesKeySize. The text
    // serves as both input and output here.
    EXPECT_EQ(SealAesGcm(*crypto_, key, nonce_span, text, text, tag).error(), expected);
    Bytes out(4, 0);
    EXPECT_EQ(OpenAesGcm(*crypto_, key, nonce_span, text, tag, out).error(), expected);
  }
}

// The published SHA-256 and SHA-512 vectors, in one piece and in pieces
// that fall across the 64- and 128-byte blocks.
TEST_F(CryptoTest, HashesGiveThePublishedDigestsInOnePieceOrMany) {
  // This input spans many blocks; the piece loop below skips its smallest piece sizes.
  const std::string million_a(1'000'000, 'a');
  // 56 bytes: adding the padding byte and the 8-byte length goes past 64, so SHA-256 runs over two
  // blocks.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 112 bytes: with the padding byte and the 16-byte length it goes past 128, so SHA-512 runs over
  // two blocks.
  const std::string sha512_two_blocks =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
      "u";
  struct Case {
    HashAlgorithm algorithm;
    // When data is set, the named string is hashed; otherwise literal is. The long inputs are
    // built at run time and cannot be literals in the table.
    const std::string* data;
    std::string literal;
    const char* digest;
  };
  const Case cases[] = {
      {HashAlgorithm::kSha256, nullptr, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashAlgorithm::kSha256, nullptr, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlgorithm::kSha256, &two_blocks, "", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {HashAlgorithm::kSha256, &million_a, "", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {HashAlgorithm::kSha512, nullptr, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
       "1"
       "a538327af927da3e"},
      {HashAlgorithm::kSha512, nullptr, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e"
       "2a9ac94fa54ca49f"},
      {HashAlgorithm::kSha512, &sha512_two_blocks, "",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd265"
       "4"
       "5e96e55b874be909"},
  };
  for (const Case& c : cases) {
    const std::string_view data = c.data != nullptr ? std::string_view(*c.data) : std::string_view(c.literal);
    // The trace reads, for example, "SHA-256 of 3 bytes".
    SCOPED_TRACE(std::string(HashName(c.algorithm)) + " of " + std::to_string(data.size()) + " bytes");
    const Result<Digest> whole = HashOf(*crypto_, c.algorithm, AsBytes(data));
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(ToHex(whole->view()), c.digest);
    // The sizes sit around the 64-byte SHA-256 block and reach the 128-byte SHA-512 block, so
    // pieces end inside blocks and at their edges.
    for (const std::size_t piece : {1u, 7u, 63u, 64u, 65u, 127u, 1000u}) {
      // The million bytes a byte or seven at a time would take long and show nothing more.
      if (data.size() > 100'000 && piece < 63) continue;
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      Hash hash(*crypto_, c.algorithm);
      // substr clamps at the end, so the last piece may be shorter: 56 bytes in pieces of 7 make 8
      // calls, and in pieces of 63 make one. Empty data makes no call, and Finish must still give
      // the empty input's digest.
      for (std::size_t at = 0; at < data.size(); at += piece) hash.Update(data.substr(at, piece));
      const Result<Digest> pieces = hash.Finish();
      ASSERT_TRUE(pieces.ok()) << pieces.error();
      EXPECT_EQ(ToHex(pieces->view()), c.digest);
    }
  }
}

TEST_F(CryptoTest, AFinishedHashTakesNothingMore) {
  Hash hash(*crypto_, HashAlgorithm::kSha256);
  hash.Update(std::string_view("abc"));
  ASSERT_TRUE(hash.Finish().ok());
  // An Update after Finish must not revive the hash; the second Finish fails with a fixed text
  // naming the algorithm.
  hash.Update(std::string_view("more"));
  EXPECT_EQ(hash.Finish().error(), "computing SHA-256: already finished");
}

TEST_F(CryptoTest, RandomBytesDifferFromDrawToDraw) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(RandomBytes(*crypto_, a).ok());
  ASSERT_TRUE(RandomBytes(*crypto_, b).ok());
  // Two equal 32-byte draws would come only by chance.
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){}) << "not left as zeros";
  // An empty span asks for nothing and must still succeed.
  EXPECT_TRUE(RandomBytes(*crypto_, std::span<unsigned char>()).ok());
}

TEST(WipeMemoryTest, ZeroesExactlyTheBytesGiven) {
  std::string text = "secret-and-more";
  // Only the first 6 bytes are zeroed; the string keeps its length and the rest of its text.
  WipeMemory(text.data(), 6);
  EXPECT_EQ(text, std::string(6, '\0') + "-and-more");
}

}  // namespace
}  // namespace core
