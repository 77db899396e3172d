#pragma once
// A libcrypto loader for tests that fails as core::LoadCrypto does on a
// machine without the library: hand it to secret::StoredSecrets.

#include "core/crypto_loader.h"

namespace test {

inline core::Result<const core::CryptoFunctions*> MissingCrypto() {
  static const core::Result<core::CryptoFunctions> kMissing = core::LoadCryptoFrom("libtembra-test-absent.so.3");
  if (!kMissing.ok()) return kMissing.failure();
  return &kMissing.value();
}

}  // namespace test
