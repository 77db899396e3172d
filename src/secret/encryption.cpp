/*
 * Seals and opens configuration secrets with AES-GCM. Encrypt checks the key size and text length,
 * loads the crypto provider, then lays out one buffer as nonce, ciphertext and tag through spans
 * into it. It fills the nonce randomly, seals in place and base64-encodes the whole buffer.
 * Decrypt decodes, checks the sizes, then opens over the same three regions into a fresh string.
 * DecryptOrPlain falls back to the stored text when decryption fails, but only once the provider
 * has loaded.
 */
#include "secret/encryption.h"

#include <span>

#include "core/build_config.h"
#include "core/crypto.h"
#include "secret/base64.h"

namespace secret {

namespace {

// Reinterprets a string's bytes as unsigned char for the crypto calls; the string must outlive the
// span.
std::span<const unsigned char> Bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
std::span<unsigned char> Bytes(std::string& s) { return {reinterpret_cast<unsigned char*>(s.data()), s.size()}; }

// Largest text sealed in one stored value: nonce, text and tag within what
// the cryptography takes in one call.
constexpr std::size_t kMaxText = core::kMaxGcmText - kNonceSize - kTagSize;

}  // namespace

core::Result<std::string> Encryption::Encrypt(std::string_view plain) const {
  // The key is checked before the loader runs, so a bad key reports "invalid key size N" even when
  // libcrypto is missing.
  if (core::Status key = core::CheckAesKeySize(secret_.size()); !key.ok()) return key.failure();
  if (plain.size() > kMaxText) return core::Failure{"plain text too long", {}};
  const core::Result<const core::CryptoProvider*> loaded = crypto_();
  if (!loaded.ok()) return loaded.failure();
  const core::CryptoProvider& crypto = **loaded;

  // The three spans below cover disjoint parts of this one buffer, and sealing writes ciphertext
  // and tag directly into it: an empty text gives 28 bytes, 40 characters.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  const std::span<unsigned char> bytes = Bytes(sealed);
  const std::span<unsigned char, kNonceSize> nonce = bytes.first<kNonceSize>();
  const std::span<unsigned char> body = bytes.subspan(kNonceSize, plain.size());
  const std::span<unsigned char, kTagSize> tag = bytes.last<kTagSize>();
  // A fresh nonce on every call makes equal texts encrypt differently.
  if (core::Status random = core::RandomBytes(crypto, nonce); !random.ok()) return random.failure();
  if (core::Status sealing = core::SealAesGcm(crypto, Bytes(secret_), nonce, Bytes(plain), body, tag); !sealing.ok()) {
    return sealing.failure();
  }
  return EncodeBase64Url(sealed);
}

core::Result<std::string> Encryption::Decrypt(std::string_view stored) const {
  if (core::Status key = core::CheckAesKeySize(secret_.size()); !key.ok()) return key.failure();
  auto decoded = DecodeBase64Url(stored);
  if (!decoded) return decoded;
  std::string& sealed = *decoded;
  // Fewer bytes than a nonce is kTooShort; a nonce without a whole tag, such as nonce plus 4
  // bytes, is kAuthFailed.
  if (sealed.size() < kNonceSize) return core::Failure{kTooShort, {}};
  if (sealed.size() < kNonceSize + kTagSize) return core::Failure{kAuthFailed, {}};

  const std::size_t body_size = sealed.size() - kNonceSize - kTagSize;
  // A body longer than Encrypt ever writes is refused as an authentication failure before the
  // provider is loaded.
  if (body_size > kMaxText) return core::Failure{kAuthFailed, {}};
  const core::Result<const core::CryptoProvider*> loaded = crypto_();
  if (!loaded.ok()) return loaded.failure();
  // Wrapping in string_view picks the const overload of Bytes.
  const std::span<const unsigned char> bytes = Bytes(std::string_view(sealed));

  std::string plain(body_size, '\0');
  if (core::Status opened =
          core::OpenAesGcm(**loaded, Bytes(secret_), bytes.first<kNonceSize>(), bytes.subspan(kNonceSize, body_size),
                           bytes.last<kTagSize>(), Bytes(plain));
      !opened.ok()) {
    return opened.failure();
  }
  return plain;
}

core::Result<std::string> Encryption::DecryptOrPlain(std::string_view stored) const {
  // An empty value needs no library and succeeds even when loading would fail.
  if (stored.empty()) return std::string();
  // The provider is loaded first so that a missing library is a failure; otherwise Decrypt's
  // failure would be swallowed by the plain-text fallback below.
  if (const auto loaded = crypto_(); !loaded.ok()) return loaded.failure();
  auto plain = Decrypt(stored);
  // Any Decrypt failure (malformed base64, too short, authentication) returns the stored text
  // unchanged.
  return plain ? std::move(plain).value() : std::string(stored);
}

Encryption MakeEncryption(std::string key) { return Encryption(std::move(key)); }

Encryption StoredSecrets(CryptoLoader crypto) { return Encryption(build::kSecretKey, crypto); }

}  // namespace secret
