#pragma once
// The POSIX side of core/crypto.h: OpenSSL's libcrypto, loaded when a
// command first needs it. Only the declarations, types and constants come
// from the OpenSSL headers. Included by crypto_posix.cpp and its test only.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/crypto.h"
#include "core/status.h"

namespace core {

/// The shared library loaded, by its versioned name.
inline constexpr char kCryptoLibrary[] = "libcrypto.so.3";

/// The provider on POSIX systems: the libcrypto functions the tool uses,
/// each typed as its header declares it.
struct CryptoProvider {
  // Random bytes.
  decltype(&::RAND_bytes) rand_bytes;
  // The thread's error queue.
  decltype(&::ERR_get_error) err_get_error;
  decltype(&::ERR_clear_error) err_clear_error;
  decltype(&::ERR_error_string_n) err_error_string_n;
  // Ciphers (AES-GCM).
  decltype(&::EVP_aes_128_gcm) aes_128_gcm;
  decltype(&::EVP_aes_192_gcm) aes_192_gcm;
  decltype(&::EVP_aes_256_gcm) aes_256_gcm;
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl;
  decltype(&::EVP_EncryptInit_ex) encrypt_init_ex;
  decltype(&::EVP_EncryptUpdate) encrypt_update;
  decltype(&::EVP_EncryptFinal_ex) encrypt_final_ex;
  decltype(&::EVP_DecryptInit_ex) decrypt_init_ex;
  decltype(&::EVP_DecryptUpdate) decrypt_update;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final_ex;
  // Digests (SHA-256, SHA-512).
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_sha512) sha512;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestInit_ex) digest_init_ex;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex;
};

/// Loads the shared library `library` (a name the dynamic loader searches
/// for, or a path) and resolves the provider's functions from it, each call
/// afresh; it stays loaded when every function resolves and is released
/// otherwise. Fails as LoadCrypto does. LoadCrypto is this for
/// kCryptoLibrary, once.
[[nodiscard]] Result<CryptoProvider> LoadCryptoFrom(const char* library);

}  // namespace core
