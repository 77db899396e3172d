// What the cryptography is on every system; the libraries' side is in
// crypto_posix.cpp and crypto_windows.cpp.
#include "core/crypto.h"

#include <fmt/format.h>

namespace core {

Status CheckAesKeySize(std::size_t size) {
  if (size == 16 || size == 24 || size == 32) return {};
  return Fail(fmt::format("invalid key size {}", size));
}

void Hash::Update(std::string_view data) {
  Update(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

Result<Digest> HashOf(const CryptoProvider& crypto, HashAlgorithm algorithm, std::span<const unsigned char> data) {
  Hash hash(crypto, algorithm);
  hash.Update(data);
  return hash.Finish();
}

const char* HashName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha256:
      return "SHA-256";
    case HashAlgorithm::kSha512:
      return "SHA-512";
  }
  return "digest";
}

}  // namespace core
