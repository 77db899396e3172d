#include "secret/secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "secret/openssl_error.h"

namespace secret {

namespace {

constexpr std::size_t kRandomBytes = 512;

}  // namespace

core::Result<std::string> NewSecret(std::string_view prefix) {
  std::array<unsigned char, kRandomBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return core::Failure{OpenSslError("reading random bytes"), {}};
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  const int ok = EVP_Digest(random.data(), random.size(), digest.data(), &digest_size, EVP_sha512(), nullptr);
  OPENSSL_cleanse(random.data(), random.size());
  if (ok != 1) return core::Failure{OpenSslError("computing SHA-512"), {}};

  constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  out.reserve(prefix.size() + 2 * digest_size);
  for (unsigned int i = 0; i < digest_size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  OPENSSL_cleanse(digest.data(), digest.size());
  return out;
}

}  // namespace secret
