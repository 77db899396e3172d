#pragma once
// OpenSSL's libcrypto is loaded when a command first needs it (to read or
// write a stored secret, or to check a downloaded update), not when the tool
// starts: linked in, it would make up a good part of the executable that
// every start maps, --help and completion requests included. Only the
// declarations, types and constants come from the OpenSSL headers.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/status.h"

namespace core {

/// The shared library loaded, by its versioned name.
inline constexpr char kCryptoLibrary[] = "libcrypto.so.3";

/// The libcrypto functions the tool uses, each typed as its header declares
/// it.
struct CryptoFunctions {
  // Random bytes and wiping memory.
  decltype(&::RAND_bytes) rand_bytes;
  decltype(&::OPENSSL_cleanse) cleanse;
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
  decltype(&::EVP_Digest) digest;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestInit_ex) digest_init_ex;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex;
};

/// Loads kCryptoLibrary once per process and resolves every function of
/// CryptoFunctions; later calls return the same table (or the same failure)
/// without loading again. Thread-safe: concurrent first calls load once and
/// all get that one result. The library stays loaded until the process ends.
///
/// Fails, with a hint to install the library, when it cannot be loaded
/// ("cannot load libcrypto: <the loader's reason>") or lacks one of the
/// functions ("libcrypto.so.3 lacks <function>").
[[nodiscard]] Result<const CryptoFunctions*> LoadCrypto();

/// Loads the shared library `library` (a name the dynamic loader searches
/// for, or a path) and resolves the table from it, each call afresh; it
/// stays loaded when every function resolves and is released otherwise.
/// Fails as LoadCrypto does. LoadCrypto is this for kCryptoLibrary, once.
[[nodiscard]] Result<CryptoFunctions> LoadCryptoFrom(const char* library);

}  // namespace core
