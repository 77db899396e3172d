#pragma once
// Encryption of the secrets kept in the configuration file: AES-GCM under one
// program-wide key, stored as URL-safe base64 of nonce | ciphertext | tag.
// No shared state besides the key; callable from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/status.h"

namespace secret {

/// Bytes of the random nonce at the front of a stored value.
inline constexpr std::size_t kNonceSize = 12;
/// Bytes of the authentication tag at its end.
inline constexpr std::size_t kTagSize = 16;

/// Error of Decrypt when the decoded value cannot even hold a nonce.
inline constexpr char kTooShort[] = "too short";
/// Error of Decrypt for a wrong key, a changed text or a missing tag.
inline constexpr char kAuthFailed[] = "message authentication failed";

class Encryption {
 public:
  /// `secret`'s bytes, as text, are the AES key: 16, 24 or 32 bytes select
  /// AES-128, -192 or -256; other lengths fail on use.
  explicit Encryption(std::string secret) : secret_(std::move(secret)) {}

  /// The key.
  [[nodiscard]] const std::string& Secret() const { return secret_; }

  /// Seals `plain` under a fresh random nonce, without additional data.
  /// An n-byte text gives 4 × ceil((n + 28) / 3) characters.
  [[nodiscard]] core::Result<std::string> Encrypt(std::string_view plain) const;
  /// Opens a text made by Encrypt. Fails with the decoder's error, with
  /// kTooShort, or with kAuthFailed.
  ///
  /// Both fail with core::LoadCrypto's failure (error and hint) when
  /// libcrypto cannot be loaded; a key of a wrong size, a text too long and
  /// a stored value malformed as above fail as they say without it.
  [[nodiscard]] core::Result<std::string> Decrypt(std::string_view stored) const;

 private:
  std::string secret_;
};

/// An Encryption under `key`.
[[nodiscard]] Encryption MakeEncryption(std::string key);

/// Encrypts with the program's key, for storing in the configuration.
[[nodiscard]] core::Result<std::string> EncryptStored(std::string_view plain);
/// Decrypts a stored value with the program's key; a value that does not
/// decrypt was stored in plain and is given back unchanged.
[[nodiscard]] std::string DecryptOrPlain(std::string_view stored);

}  // namespace secret
