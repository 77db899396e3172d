/*
 * Makes a new secret by hashing fresh random bytes with SHA-512 and appending the digest as hex
 * after the caller's prefix. Both the random bytes and the digest are wiped once they have been
 * used.
 */
#include "secret/secret.h"

#include <array>

#include "core/crypto.h"
#include "core/text.h"

namespace secret {

namespace {

constexpr std::size_t kRandomBytes = 512;

}  // namespace

core::Result<std::string> NewSecret(std::string_view prefix) {
  const core::Result<const core::CryptoProvider*> loaded = core::LoadCrypto();
  if (!loaded.ok()) return loaded.failure();
  const core::CryptoProvider& crypto = **loaded;
  std::array<unsigned char, kRandomBytes> random{};
  if (core::Status read = core::RandomBytes(crypto, random); !read.ok()) return read.failure();
  core::Result<core::Digest> digest = core::HashOf(crypto, core::HashAlgorithm::kSha512, random);
  // The random bytes are wiped before the digest is checked, so they are cleared whether or not
  // hashing succeeded.
  core::WipeMemory(random.data(), random.size());
  if (!digest.ok()) return digest.failure();

  std::string out(prefix);
  core::AppendHex(out, digest->view());
  core::WipeMemory(digest->bytes.data(), digest->bytes.size());
  return out;
}

}  // namespace secret
