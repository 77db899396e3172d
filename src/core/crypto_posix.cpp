// core/crypto.h over OpenSSL's libcrypto, loaded on first use
// (core/crypto_posix.h).
#include "core/crypto_posix.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/messages.h"
#include "core/symbol_posix.h"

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

// "<what>: <reason>" from the oldest error libcrypto queued on this thread
// (or "<what>" alone when none is queued); empties the queue.
Failure LibraryFailure(const CryptoProvider& crypto, std::string_view what) {
  // Only the oldest queued code is reported and the rest of the queue is cleared, so a stale entry
  // from an earlier failure on this thread cannot end up in the next message.
  const unsigned long code = crypto.err_get_error();
  crypto.err_clear_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    // ERR_error_string_n writes at most sizeof buf bytes including the terminator, cutting a
    // longer message short.
    crypto.err_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return Failure{std::move(text), {}};
}

struct CipherCtxFree {
  const CryptoProvider* crypto;
  // The deleter holds the provider because the free function comes from the loaded table, not from
  // a linked symbol.
  void operator()(EVP_CIPHER_CTX* ctx) const { crypto->cipher_ctx_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx NewCipherCtx(const CryptoProvider& crypto) {
  return CipherCtx(crypto.cipher_ctx_new(), CipherCtxFree{&crypto});
}

// The GCM cipher for a key of a valid size.
const EVP_CIPHER* GcmFor(const CryptoProvider& crypto, std::size_t key_size) {
  // Relies on CheckGcmArguments having accepted the size first: 32, and any other value that
  // reached here, gets AES-256.
  switch (key_size) {
    case 16:
      return crypto.aes_128_gcm();
    case 24:
      return crypto.aes_192_gcm();
    default:
      return crypto.aes_256_gcm();
  }
}

// The argument checks SealAesGcm and OpenAesGcm share.
Status CheckGcmArguments(std::size_t key_size, std::size_t text_size, std::size_t out_size) {
  if (Status key = CheckAesKeySize(key_size); !key.ok()) return key;
  // This bound also makes the later static_cast<int> of text sizes exact.
  if (text_size > kMaxGcmText) return Fail("text too long");
  // GCM output is exactly as long as its input, so any other size is refused before the library is
  // touched.
  if (out_size != text_size) return Fail("output of a wrong size");
  return {};
}

}  // namespace

Result<CryptoProvider> LoadCryptoFrom(const char* library_name) {
  void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return LoadFailure(std::string("cannot load libcrypto: ") + (reason != nullptr ? reason : library_name));
  }
  LibraryCloser closer{library};
  CryptoProvider f{};
  std::string e;
  const auto resolve = [&](const char* name, auto& slot) {
    return ResolveSymbol(library, library_name, name, slot, e);
  };
  // Same order and rule as in crypto_loader.cpp: the chain stops at the first symbol that does not
  // resolve and `e` carries its message.
  const bool resolved =
      resolve("RAND_bytes", f.rand_bytes) && resolve("ERR_get_error", f.err_get_error) &&
      resolve("ERR_clear_error", f.err_clear_error) && resolve("ERR_error_string_n", f.err_error_string_n) &&
      resolve("EVP_aes_128_gcm", f.aes_128_gcm) && resolve("EVP_aes_192_gcm", f.aes_192_gcm) &&
      resolve("EVP_aes_256_gcm", f.aes_256_gcm) && resolve("EVP_CIPHER_CTX_new", f.cipher_ctx_new) &&
      resolve("EVP_CIPHER_CTX_free", f.cipher_ctx_free) && resolve("EVP_CIPHER_CTX_ctrl", f.cipher_ctx_ctrl) &&
      resolve("EVP_EncryptInit_ex", f.encrypt_init_ex) && resolve("EVP_EncryptUpdate", f.encrypt_update) &&
      resolve("EVP_EncryptFinal_ex", f.encrypt_final_ex) && resolve("EVP_DecryptInit_ex", f.decrypt_init_ex) &&
      resolve("EVP_DecryptUpdate", f.decrypt_update) && resolve("EVP_DecryptFinal_ex", f.decrypt_final_ex) &&
      resolve("EVP_sha256", f.sha256) && resolve("EVP_sha512", f.sha512) && resolve("EVP_MD_CTX_new", f.md_ctx_new) &&
      resolve("EVP_MD_CTX_free", f.md_ctx_free) && resolve("EVP_DigestInit_ex", f.digest_init_ex) &&
      resolve("EVP_DigestUpdate", f.digest_update) && resolve("EVP_DigestFinal_ex", f.digest_final_ex);
  if (!resolved) return LoadFailure(std::move(e));
  // Kept until the process ends: the provider points into it.
  closer.library = nullptr;
  // The library handle is deliberately not closed here: the provider's pointers stay valid until
  // the process ends.
  return f;
}

Result<const CryptoProvider*> LoadCrypto() {
  // Initialised once, by the first caller; the others wait for it.
  static const Result<CryptoProvider> loaded = LoadCryptoFrom(kCryptoLibrary);
  if (!loaded.ok()) return loaded.failure();
  return &loaded.value();
}

Status SealAesGcm(const CryptoProvider& crypto, std::span<const unsigned char> key,
                  std::span<const unsigned char, kGcmNonceSize> nonce, std::span<const unsigned char> plain,
                  std::span<unsigned char> out, std::span<unsigned char, kGcmTagSize> tag) {
  if (Status checked = CheckGcmArguments(key.size(), plain.size(), out.size()); !checked.ok()) return checked;
  CipherCtx ctx = NewCipherCtx(crypto);
  int len = 0;
  // The cipher is chosen in a first init so the nonce length can be set before the key and nonce
  // arrive in a second init. Empty text skips EncryptUpdate, leaving `len` at 0; Final then writes
  // at out + len and, for GCM, adds no bytes. The tag can only be read after Final.
  if (!ctx || crypto.encrypt_init_ex(ctx.get(), GcmFor(crypto, key.size()), nullptr, nullptr, nullptr) != 1 ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      crypto.encrypt_init_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      (!plain.empty() &&
       crypto.encrypt_update(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1) ||
      crypto.encrypt_final_ex(ctx.get(), out.data() + len, &len) != 1 ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return LibraryFailure(crypto, "encrypting");
  }
  return {};
}

Status OpenAesGcm(const CryptoProvider& crypto, std::span<const unsigned char> key,
                  std::span<const unsigned char, kGcmNonceSize> nonce, std::span<const unsigned char> ciphertext,
                  std::span<const unsigned char, kGcmTagSize> tag, std::span<unsigned char> out) {
  if (Status checked = CheckGcmArguments(key.size(), ciphertext.size(), out.size()); !checked.ok()) return checked;
  // EVP takes the expected tag through a non-const pointer; it only reads it.
  std::array<unsigned char, kGcmTagSize> expected{};
  // The copy gives EVP a writable buffer without casting away const from the caller's tag.
  std::copy(tag.begin(), tag.end(), expected.begin());
  CipherCtx ctx = NewCipherCtx(crypto);
  int len = 0;
  // The expected tag must be set before DecryptFinal_ex, which is where GCM compares it.
  if (!ctx || crypto.decrypt_init_ex(ctx.get(), GcmFor(crypto, key.size()), nullptr, nullptr, nullptr) != 1 ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      crypto.decrypt_init_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      (!ciphertext.empty() && crypto.decrypt_update(ctx.get(), out.data(), &len, ciphertext.data(),
                                                    static_cast<int>(ciphertext.size())) != 1) ||
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()), expected.data()) !=
          1) {
    // `out` may already hold decrypted but unauthenticated bytes, so it is wiped on every failure
    // path.
    WipeMemory(out.data(), out.size());
    return LibraryFailure(crypto, "decrypting");
  }
  // A failing DecryptFinal_ex is reported as a tag mismatch; the queue is cleared so its entry
  // cannot show up in a later LibraryFailure on this thread.
  if (crypto.decrypt_final_ex(ctx.get(), out.data() + len, &len) != 1) {
    WipeMemory(out.data(), out.size());
    crypto.err_clear_error();
    return Fail(kAuthenticationFailed);
  }
  return {};
}

Status RandomBytes(const CryptoProvider& crypto, std::span<unsigned char> out) {
  // RAND_bytes takes an int count: larger requests are served in parts.
  while (!out.empty()) {
    // For a request of 3221225472 bytes the first part is 2147483647 and the second 1073741825.
    const std::size_t part = std::min<std::size_t>(out.size(), INT_MAX);
    if (crypto.rand_bytes(out.data(), static_cast<int>(part)) != 1) {
      return LibraryFailure(crypto, "reading random bytes");
    }
    out = out.subspan(part);
  }
  return {};
}

// explicit_bzero is declared in string.h, included above, and its stores are not removed as dead.
void WipeMemory(void* data, std::size_t size) { explicit_bzero(data, size); }

struct Hash::State {
  struct Free {
    const CryptoProvider* crypto;
    void operator()(EVP_MD_CTX* ctx) const { crypto->md_ctx_free(ctx); }
  };
  // A reference is enough: the provider lives until the process ends.
  const CryptoProvider& crypto;
  HashAlgorithm algorithm;
  std::unique_ptr<EVP_MD_CTX, Free> ctx;
  // The first failure of the library, reported by Finish.
  std::optional<Failure> failure;

  // Only the first failure is kept, since later library errors usually follow from it.
  void Failed() {
    if (!failure) failure = LibraryFailure(crypto, fmt::format("computing {}", HashName(algorithm)));
  }
};

Hash::Hash(const CryptoProvider& crypto, HashAlgorithm algorithm)
    : state_(new State{crypto, algorithm, {crypto.md_ctx_new(), State::Free{&crypto}}, std::nullopt}) {
  // Any algorithm other than kSha512 gets SHA-256.
  const EVP_MD* md = algorithm == HashAlgorithm::kSha512 ? crypto.sha512() : crypto.sha256();
  if (!state_->ctx || crypto.digest_init_ex(state_->ctx.get(), md, nullptr) != 1) state_->Failed();
}

Hash::~Hash() = default;

void Hash::Update(std::span<const unsigned char> data) {
  // Once failed, updates are skipped; this also keeps a null `ctx` from reaching the library.
  if (state_->failure) return;
  if (state_->crypto.digest_update(state_->ctx.get(), data.data(), data.size()) != 1) state_->Failed();
}

Result<Digest> Hash::Finish() {
  if (!state_->failure) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
    unsigned int size = 0;
    // The size check keeps the copy within Digest's 64 bytes, since EVP_MAX_MD_SIZE may be larger.
    if (state_->crypto.digest_final_ex(state_->ctx.get(), bytes.data(), &size) == 1 && size <= Digest{}.bytes.size()) {
      Digest digest;
      std::copy_n(bytes.begin(), size, digest.bytes.begin());
      digest.size = size;
      // Nothing more is taken once finished.
      state_->failure = Failure{fmt::format("computing {}: already finished", HashName(state_->algorithm)), {}};
      return digest;
    }
    state_->Failed();
  }
  // Reached after any failure, including one recorded by the constructor or an Update, or by this
  // call.
  return *state_->failure;
}

}  // namespace core
