/*
 * Loads libcrypto with dlopen on first demand and fills a CryptoFunctions table with function
 * pointers resolved from it by name. LoadCryptoFrom makes one attempt: open the library, resolve
 * each function in turn, and either keep the library open and return the table or close it and
 * fail with an install hint. LoadCrypto keeps the result of one LoadCryptoFrom(kCryptoLibrary)
 * call in a function-local static, so all callers share that table or that failure.
 */
#include "core/crypto_loader.h"

#include <dlfcn.h>

#include <string>
#include <utility>

#include "core/messages.h"
#include "core/symbol.h"

namespace core {

namespace {

// Every load failure carries kInstallCryptoHint next to its error text.
Failure LoadFailure(std::string error) { return Failure{std::move(error), {kInstallCryptoHint}}; }

// Closes a library that was opened but is not kept.
struct LibraryCloser {
  void* library;
  ~LibraryCloser() {
    if (library != nullptr) dlclose(library);
  }
};

}  // namespace

Result<CryptoFunctions> LoadCryptoFrom(const char* library_name) {
  // RTLD_NOW binds the library's own symbols at load, so an incomplete library fails here instead
  // of at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may give null; the library name then stands in for the reason.
    const char* reason = dlerror();
    return LoadFailure(std::string("cannot load libcrypto: ") + (reason != nullptr ? reason : library_name));
  }
  LibraryCloser closer{library};
  CryptoFunctions f{};
  std::string e;
  const auto resolve = [&](const char* name, auto& slot) {
    return ResolveSymbol(library, library_name, name, slot, e);
  };
  // The && chain stops at the first resolve that returns false; `e` then holds the message that
  // call left for LoadFailure.
  const bool resolved =
      resolve("RAND_bytes", f.rand_bytes) && resolve("OPENSSL_cleanse", f.cleanse) &&
      resolve("ERR_get_error", f.err_get_error) && resolve("ERR_clear_error", f.err_clear_error) &&
      resolve("ERR_error_string_n", f.err_error_string_n) && resolve("EVP_aes_128_gcm", f.aes_128_gcm) &&
      resolve("EVP_aes_192_gcm", f.aes_192_gcm) && resolve("EVP_aes_256_gcm", f.aes_256_gcm) &&
      resolve("EVP_CIPHER_CTX_new", f.cipher_ctx_new) && resolve("EVP_CIPHER_CTX_free", f.cipher_ctx_free) &&
      resolve("EVP_CIPHER_CTX_ctrl", f.cipher_ctx_ctrl) && resolve("EVP_EncryptInit_ex", f.encrypt_init_ex) &&
      resolve("EVP_EncryptUpdate", f.encrypt_update) && resolve("EVP_EncryptFinal_ex", f.encrypt_final_ex) &&
      resolve("EVP_DecryptInit_ex", f.decrypt_init_ex) && resolve("EVP_DecryptUpdate", f.decrypt_update) &&
      resolve("EVP_DecryptFinal_ex", f.decrypt_final_ex) && resolve("EVP_sha256", f.sha256) &&
      resolve("EVP_sha512", f.sha512) && resolve("EVP_Digest", f.digest) && resolve("EVP_MD_CTX_new", f.md_ctx_new) &&
      resolve("EVP_MD_CTX_free", f.md_ctx_free) && resolve("EVP_DigestInit_ex", f.digest_init_ex) &&
      resolve("EVP_DigestUpdate", f.digest_update) && resolve("EVP_DigestFinal_ex", f.digest_final_ex);
  // Returning here lets `closer` dlclose the library, so a failed attempt leaves nothing loaded.
  if (!resolved) return LoadFailure(std::move(e));
  // Kept until the process ends: the table points into it.
  closer.library = nullptr;
  return f;
}

Result<const CryptoFunctions*> LoadCrypto() {
  // Initialised once, by the first caller; the others wait for it.
  static const Result<CryptoFunctions> loaded = LoadCryptoFrom(kCryptoLibrary);
  // A failed load is not retried: every later call gets the same stored failure.
  if (!loaded.ok()) return loaded.failure();
  return &loaded.value();
}

}  // namespace core
