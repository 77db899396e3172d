#pragma once
// Encryption of the secrets kept in the configuration file: AES-GCM under one
// program-wide key, stored as URL-safe base64 of nonce | ciphertext | tag.
// No shared state besides the key; callable from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/crypto.h"
#include "core/status.h"

namespace secret {

/// Where an Encryption takes the cryptography from: core::LoadCrypto, or
/// (in tests) a loader that fails as it does when libcrypto is missing.
using CryptoLoader = core::CryptoLoader;

/// Bytes of the random nonce at the front of a stored value.
inline constexpr std::size_t kNonceSize = core::kGcmNonceSize;
/// Bytes of the authentication tag at its end.
inline constexpr std::size_t kTagSize = core::kGcmTagSize;

/// Error of Decrypt when the decoded value cannot even hold a nonce.
inline constexpr char kTooShort[] = "too short";
/// Error of Decrypt for a wrong key, a changed text or a missing tag.
inline constexpr const char* kAuthFailed = core::kAuthenticationFailed;

class Encryption {
 public:
  /// `secret`'s bytes, as text, are the AES key: 16, 24 or 32 bytes select
  /// AES-128, -192 or -256; other lengths fail on use.
  explicit Encryption(std::string secret, CryptoLoader crypto = core::LoadCrypto)
      : secret_(std::move(secret)), crypto_(crypto) {}

  /// The key.
  [[nodiscard]] const std::string& Secret() const { return secret_; }

  /// Seals `plain` under a fresh random nonce, without additional data.
  /// An n-byte text gives 4 × ceil((n + 28) / 3) characters.
  [[nodiscard]] core::Result<std::string> Encrypt(std::string_view plain) const;
  /// Opens a text made by Encrypt. Fails with the decoder's error, with
  /// kTooShort, or with kAuthFailed.
  ///
  /// Both fail with the loader's failure (error and hint) when libcrypto
  /// cannot be loaded; a key of a wrong size, a text too long and a stored
  /// value malformed as above fail as they say without it.
  [[nodiscard]] core::Result<std::string> Decrypt(std::string_view stored) const;

  /// A secret read from the configuration, in clear: decrypted, or the
  /// stored text unchanged when it does not decrypt (it was stored in
  /// plain). An empty text is empty. Fails only when libcrypto cannot be
  /// loaded, with the loader's error and its hint to install the library:
  /// whether the text is a ciphertext cannot be told then, and sending it
  /// on would only fail later at the peer.
  [[nodiscard]] core::Result<std::string> DecryptOrPlain(std::string_view stored) const;

 private:
  std::string secret_;
  CryptoLoader crypto_;
};

/// An Encryption under `key`.
[[nodiscard]] Encryption MakeEncryption(std::string key);
/// The Encryption of the secrets kept in the configuration: under the
/// program's key.
[[nodiscard]] Encryption StoredSecrets(CryptoLoader crypto = core::LoadCrypto);

}  // namespace secret
