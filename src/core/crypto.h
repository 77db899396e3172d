#pragma once
// The cryptography the tool uses, the same on every system: AES-GCM to seal
// the secrets it stores, SHA-256 and SHA-512 digests, random bytes and
// wiping memory. On POSIX systems it is OpenSSL's libcrypto, loaded when a
// command first needs it (crypto_posix.cpp): linked in, it would make up a
// good part of the executable that every start maps, --help and completion
// requests included. On Windows it is the system's BCrypt
// (crypto_windows.cpp).

#include <array>
#include <climits>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "core/status.h"

namespace core {

/// The system's cryptography made ready for use: what LoadCrypto gives and
/// the operations below take. Made only by the implementation; lives until
/// the process ends.
struct CryptoProvider;

/// Makes the cryptography ready once per process; later calls give the same
/// provider (or the same failure) without doing it again. Thread-safe:
/// concurrent first calls do it once and all get that one result.
///
/// On POSIX systems it loads libcrypto.so.3 and fails, with
/// kInstallCryptoHint, when the library cannot be loaded ("cannot load
/// libcrypto: <the loader's reason>") or lacks one of the functions used
/// ("libcrypto.so.3 lacks <function>"). On Windows it opens BCrypt's
/// algorithms and fails when one does not open ("open algorithm <name>:
/// <reason>").
[[nodiscard]] Result<const CryptoProvider*> LoadCrypto();

/// Where a user of the cryptography takes the provider from: LoadCrypto, or
/// (in tests) a loader that fails as it does without libcrypto.
using CryptoLoader = Result<const CryptoProvider*> (*)();

/// Bytes of the AES-GCM nonce and authentication tag the tool uses.
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
/// The longest text SealAesGcm and OpenAesGcm take: what both libraries'
/// lengths (int, ULONG) hold.
inline constexpr std::size_t kMaxGcmText = INT_MAX;

/// Error of OpenAesGcm when the tag does not authenticate the text under
/// the key and nonce.
inline constexpr char kAuthenticationFailed[] = "message authentication failed";

/// Succeeds for the AES key sizes, 16, 24 and 32 bytes (AES-128, -192 and
/// -256); fails with "invalid key size <size>" for any other. Needs no
/// provider; any thread.
[[nodiscard]] Status CheckAesKeySize(std::size_t size);

/// Encrypts `plain` with AES-GCM under `key` and `nonce`, without additional
/// data: the ciphertext goes to `out` (as long as `plain`, not overlapping
/// it) and the tag to `tag`. Any thread.
///
/// Fails as CheckAesKeySize does for a wrong key size, with "text too long"
/// beyond kMaxGcmText, and with "encrypting: <the library's reason>".
[[nodiscard]] Status SealAesGcm(const CryptoProvider& crypto, std::span<const unsigned char> key,
                                std::span<const unsigned char, kGcmNonceSize> nonce,
                                std::span<const unsigned char> plain, std::span<unsigned char> out,
                                std::span<unsigned char, kGcmTagSize> tag);

/// Decrypts `ciphertext` sealed by SealAesGcm and checks its `tag`: the text
/// goes to `out` (as long as `ciphertext`, not overlapping it). Any thread.
///
/// Fails with kAuthenticationFailed when the tag does not match (a wrong
/// key, a changed nonce, text or tag); then `out` is wiped: text that was not
/// authenticated is never handed out. Fails as CheckAesKeySize does for a
/// wrong key size, with "text too long" beyond kMaxGcmText, and with
/// "decrypting: <the library's reason>" for other failures of the library.
[[nodiscard]] Status OpenAesGcm(const CryptoProvider& crypto, std::span<const unsigned char> key,
                                std::span<const unsigned char, kGcmNonceSize> nonce,
                                std::span<const unsigned char> ciphertext,
                                std::span<const unsigned char, kGcmTagSize> tag, std::span<unsigned char> out);

/// Fills `out` from the system's secure random source. Any thread. Fails
/// with "reading random bytes: <the library's reason>".
[[nodiscard]] Status RandomBytes(const CryptoProvider& crypto, std::span<unsigned char> out);

/// Overwrites `size` bytes at `data` with zeros in a way the compiler does
/// not drop as a store that nothing reads. Needs no provider; any thread.
void WipeMemory(void* data, std::size_t size);

/// The digests the tool computes.
enum class HashAlgorithm { kSha256, kSha512 };

/// Bytes of the digests.
inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha512Size = 64;

/// A digest: its first `size` bytes.
struct Digest {
  std::array<unsigned char, kSha512Size> bytes{};
  std::size_t size = 0;

  [[nodiscard]] std::span<const unsigned char> view() const { return {bytes.data(), size}; }
};

/// A digest computed over data given piece by piece. One thread at a time.
class Hash {
 public:
  /// Starts a digest of `algorithm` with `crypto`'s functions.
  Hash(const CryptoProvider& crypto, HashAlgorithm algorithm);
  ~Hash();
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  /// Adds `data` to what is hashed.
  void Update(std::span<const unsigned char> data);
  void Update(std::string_view data);
  /// The digest of everything added; the hash takes nothing more after it.
  /// Fails with "computing SHA-256: <the library's reason>" (or SHA-512)
  /// when the library failed to start the digest, in an Update or here.
  [[nodiscard]] Result<Digest> Finish();

 private:
  // The library's state; defined by the implementation.
  struct State;
  std::unique_ptr<State> state_;
};

/// The digest of `data` in one piece; fails as Hash::Finish does.
[[nodiscard]] Result<Digest> HashOf(const CryptoProvider& crypto, HashAlgorithm algorithm,
                                    std::span<const unsigned char> data);

/// The name of `algorithm` in errors: "SHA-256", "SHA-512".
[[nodiscard]] const char* HashName(HashAlgorithm algorithm);

}  // namespace core
