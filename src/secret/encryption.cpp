#include "secret/encryption.h"

#include <fmt/format.h>

#include <climits>
#include <memory>

#include "core/build_config.h"
#include "core/crypto_loader.h"
#include "secret/base64.h"
#include "secret/openssl_error.h"

namespace secret {

namespace {

struct CipherCtxFree {
  const core::CryptoFunctions* crypto;
  void operator()(EVP_CIPHER_CTX* ctx) const { crypto->cipher_ctx_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx NewCipherCtx(const core::CryptoFunctions& crypto) {
  return CipherCtx(crypto.cipher_ctx_new(), CipherCtxFree{&crypto});
}

// Whether AES-GCM takes a key of this many bytes.
bool ValidKeySize(std::size_t key_size) { return key_size == 16 || key_size == 24 || key_size == 32; }

// The GCM cipher for a key of a valid size.
const EVP_CIPHER* GcmFor(const core::CryptoFunctions& crypto, std::size_t key_size) {
  switch (key_size) {
    case 16:
      return crypto.aes_128_gcm();
    case 24:
      return crypto.aes_192_gcm();
    default:
      return crypto.aes_256_gcm();
  }
}

core::Failure InvalidKeySize(std::size_t size) { return core::Failure{fmt::format("invalid key size {}", size), {}}; }

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Largest text EVP's int lengths can take in one call.
constexpr std::size_t kMaxText = INT_MAX - kNonceSize - kTagSize;

}  // namespace

core::Result<std::string> Encryption::Encrypt(std::string_view plain) const {
  if (!ValidKeySize(secret_.size())) return InvalidKeySize(secret_.size());
  if (plain.size() > kMaxText) return core::Failure{"plain text too long", {}};
  const core::Result<const core::CryptoFunctions*> loaded = crypto_();
  if (!loaded.ok()) return loaded.failure();
  const core::CryptoFunctions& crypto = **loaded;
  const EVP_CIPHER* cipher = GcmFor(crypto, secret_.size());

  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = Bytes(sealed);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + plain.size();
  if (crypto.rand_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return core::Failure{OpenSslError(crypto, "reading random bytes"), {}};
  }

  CipherCtx ctx = NewCipherCtx(crypto);
  int len = 0;
  if (!ctx || crypto.encrypt_init_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      crypto.encrypt_init_ex(ctx.get(), nullptr, nullptr, Bytes(secret_), nonce) != 1 ||
      (!plain.empty() &&
       crypto.encrypt_update(ctx.get(), body, &len, Bytes(plain), static_cast<int>(plain.size())) != 1) ||
      crypto.encrypt_final_ex(ctx.get(), body + len, &len) != 1 ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return core::Failure{OpenSslError(crypto, "encrypting"), {}};
  }
  return EncodeBase64Url(sealed);
}

core::Result<std::string> Encryption::Decrypt(std::string_view stored) const {
  if (!ValidKeySize(secret_.size())) return InvalidKeySize(secret_.size());
  auto decoded = DecodeBase64Url(stored);
  if (!decoded) return decoded;
  std::string& sealed = *decoded;
  if (sealed.size() < kNonceSize) return core::Failure{kTooShort, {}};
  if (sealed.size() < kNonceSize + kTagSize) return core::Failure{kAuthFailed, {}};

  const std::size_t body_size = sealed.size() - kNonceSize - kTagSize;
  if (body_size > kMaxText) return core::Failure{kAuthFailed, {}};
  const core::Result<const core::CryptoFunctions*> loaded = crypto_();
  if (!loaded.ok()) return loaded.failure();
  const core::CryptoFunctions& crypto = **loaded;
  const EVP_CIPHER* cipher = GcmFor(crypto, secret_.size());
  unsigned char* nonce = Bytes(sealed);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + body_size;

  std::string plain(body_size, '\0');
  CipherCtx ctx = NewCipherCtx(crypto);
  int len = 0;
  if (!ctx || crypto.decrypt_init_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      crypto.decrypt_init_ex(ctx.get(), nullptr, nullptr, Bytes(secret_), nonce) != 1 ||
      (body_size > 0 && crypto.decrypt_update(ctx.get(), Bytes(plain), &len, body, static_cast<int>(body_size)) != 1) ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    crypto.cleanse(plain.data(), plain.size());
    return core::Failure{OpenSslError(crypto, "decrypting"), {}};
  }
  if (crypto.decrypt_final_ex(ctx.get(), Bytes(plain) + len, &len) != 1) {
    // Unauthenticated output is never handed out.
    crypto.cleanse(plain.data(), plain.size());
    crypto.err_clear_error();
    return core::Failure{kAuthFailed, {}};
  }
  return plain;
}

core::Result<std::string> Encryption::DecryptOrPlain(std::string_view stored) const {
  if (stored.empty()) return std::string();
  if (const auto loaded = crypto_(); !loaded.ok()) return loaded.failure();
  auto plain = Decrypt(stored);
  return plain ? std::move(plain).value() : std::string(stored);
}

Encryption MakeEncryption(std::string key) { return Encryption(std::move(key)); }

Encryption StoredSecrets(CryptoLoader crypto) { return Encryption(build::kSecretKey, crypto); }

}  // namespace secret
