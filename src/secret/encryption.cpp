#include "secret/encryption.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "core/build_config.h"
#include "secret/base64.h"
#include "secret/openssl_error.h"

namespace secret {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The GCM cipher for a key of this many bytes, or null.
const EVP_CIPHER* GcmFor(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

core::Failure InvalidKeySize(std::size_t size) { return core::Failure{fmt::format("invalid key size {}", size), {}}; }

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Largest text EVP's int lengths can take in one call.
constexpr std::size_t kMaxText = INT_MAX - kNonceSize - kTagSize;

}  // namespace

core::Result<std::string> Encryption::Encrypt(std::string_view plain) const {
  const EVP_CIPHER* cipher = GcmFor(secret_.size());
  if (cipher == nullptr) return InvalidKeySize(secret_.size());
  if (plain.size() > kMaxText) return core::Failure{"plain text too long", {}};

  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = Bytes(sealed);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return core::Failure{OpenSslError("reading random bytes"), {}};
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(secret_), nonce) != 1 ||
      (!plain.empty() && EVP_EncryptUpdate(ctx.get(), body, &len, Bytes(plain), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return core::Failure{OpenSslError("encrypting"), {}};
  }
  return EncodeBase64Url(sealed);
}

core::Result<std::string> Encryption::Decrypt(std::string_view stored) const {
  const EVP_CIPHER* cipher = GcmFor(secret_.size());
  if (cipher == nullptr) return InvalidKeySize(secret_.size());
  auto decoded = DecodeBase64Url(stored);
  if (!decoded) return decoded;
  std::string& sealed = *decoded;
  if (sealed.size() < kNonceSize) return core::Failure{kTooShort, {}};
  if (sealed.size() < kNonceSize + kTagSize) return core::Failure{kAuthFailed, {}};

  const std::size_t body_size = sealed.size() - kNonceSize - kTagSize;
  if (body_size > kMaxText) return core::Failure{kAuthFailed, {}};
  unsigned char* nonce = Bytes(sealed);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + body_size;

  std::string plain(body_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(secret_), nonce) != 1 ||
      (body_size > 0 && EVP_DecryptUpdate(ctx.get(), Bytes(plain), &len, body, static_cast<int>(body_size)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return core::Failure{OpenSslError("decrypting"), {}};
  }
  if (EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + len, &len) != 1) {
    // Unauthenticated output is never handed out.
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return core::Failure{kAuthFailed, {}};
  }
  return plain;
}

Encryption MakeEncryption(std::string key) { return Encryption(std::move(key)); }

core::Result<std::string> EncryptStored(std::string_view plain) {
  return MakeEncryption(build::kSecretKey).Encrypt(plain);
}

std::string DecryptOrPlain(std::string_view stored) {
  auto plain = MakeEncryption(build::kSecretKey).Decrypt(stored);
  return plain ? std::move(plain).value() : std::string(stored);
}

}  // namespace secret
