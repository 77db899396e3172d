#include "core/crypto_loader.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace core {

namespace {

constexpr char kHintInstall[] = "Please install OpenSSL 3 (libcrypto.so.3, in the Debian package libssl3)";

Failure LoadFailure(std::string error) { return Failure{std::move(error), {kHintInstall}}; }

template <typename F>
bool Resolve(void* library, const char* library_name, const char* name, F& slot, std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string(library_name) + " lacks " + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

// Closes a library that was opened but is not kept.
struct LibraryCloser {
  void* library;
  ~LibraryCloser() {
    if (library != nullptr) dlclose(library);
  }
};

}  // namespace

Result<CryptoFunctions> LoadCryptoFrom(const char* library_name) {
  void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return LoadFailure(std::string("cannot load libcrypto: ") + (reason != nullptr ? reason : library_name));
  }
  LibraryCloser closer{library};
  CryptoFunctions f{};
  std::string e;
  const char* n = library_name;
  const bool resolved =
      Resolve(library, n, "RAND_bytes", f.rand_bytes, e) && Resolve(library, n, "OPENSSL_cleanse", f.cleanse, e) &&
      Resolve(library, n, "ERR_get_error", f.err_get_error, e) &&
      Resolve(library, n, "ERR_clear_error", f.err_clear_error, e) &&
      Resolve(library, n, "ERR_error_string_n", f.err_error_string_n, e) &&
      Resolve(library, n, "EVP_aes_128_gcm", f.aes_128_gcm, e) &&
      Resolve(library, n, "EVP_aes_192_gcm", f.aes_192_gcm, e) &&
      Resolve(library, n, "EVP_aes_256_gcm", f.aes_256_gcm, e) &&
      Resolve(library, n, "EVP_CIPHER_CTX_new", f.cipher_ctx_new, e) &&
      Resolve(library, n, "EVP_CIPHER_CTX_free", f.cipher_ctx_free, e) &&
      Resolve(library, n, "EVP_CIPHER_CTX_ctrl", f.cipher_ctx_ctrl, e) &&
      Resolve(library, n, "EVP_EncryptInit_ex", f.encrypt_init_ex, e) &&
      Resolve(library, n, "EVP_EncryptUpdate", f.encrypt_update, e) &&
      Resolve(library, n, "EVP_EncryptFinal_ex", f.encrypt_final_ex, e) &&
      Resolve(library, n, "EVP_DecryptInit_ex", f.decrypt_init_ex, e) &&
      Resolve(library, n, "EVP_DecryptUpdate", f.decrypt_update, e) &&
      Resolve(library, n, "EVP_DecryptFinal_ex", f.decrypt_final_ex, e) &&
      Resolve(library, n, "EVP_sha256", f.sha256, e) && Resolve(library, n, "EVP_sha512", f.sha512, e) &&
      Resolve(library, n, "EVP_Digest", f.digest, e) && Resolve(library, n, "EVP_MD_CTX_new", f.md_ctx_new, e) &&
      Resolve(library, n, "EVP_MD_CTX_free", f.md_ctx_free, e) &&
      Resolve(library, n, "EVP_DigestInit_ex", f.digest_init_ex, e) &&
      Resolve(library, n, "EVP_DigestUpdate", f.digest_update, e) &&
      Resolve(library, n, "EVP_DigestFinal_ex", f.digest_final_ex, e);
  if (!resolved) return LoadFailure(std::move(e));
  // Kept until the process ends: the table points into it.
  closer.library = nullptr;
  return f;
}

Result<const CryptoFunctions*> LoadCrypto() {
  // Initialised once, by the first caller; the others wait for it.
  static const Result<CryptoFunctions> loaded = LoadCryptoFrom(kCryptoLibrary);
  if (!loaded.ok()) return loaded.failure();
  return &loaded.value();
}

}  // namespace core
