#include "secret/secret.h"

#include <array>

#include "core/crypto_loader.h"
#include "core/text.h"
#include "secret/openssl_error.h"

namespace secret {

namespace {

constexpr std::size_t kRandomBytes = 512;

}  // namespace

core::Result<std::string> NewSecret(std::string_view prefix) {
  const core::Result<const core::CryptoFunctions*> loaded = core::LoadCrypto();
  if (!loaded.ok()) return loaded.failure();
  const core::CryptoFunctions& crypto = **loaded;
  std::array<unsigned char, kRandomBytes> random{};
  if (crypto.rand_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return core::Failure{OpenSslError(crypto, "reading random bytes"), {}};
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  const int ok = crypto.digest(random.data(), random.size(), digest.data(), &digest_size, crypto.sha512(), nullptr);
  crypto.cleanse(random.data(), random.size());
  if (ok != 1) return core::Failure{OpenSslError(crypto, "computing SHA-512"), {}};

  std::string out(prefix);
  core::AppendHex(out, {digest.data(), digest_size});
  crypto.cleanse(digest.data(), digest.size());
  return out;
}

}  // namespace secret
