#pragma once
// A loader of the cryptography for tests that fails as core::LoadCrypto does
// on a machine without libcrypto, with its hint to install it: hand it to
// secret::StoredSecrets. (The real failure's form is tested with the POSIX
// loader, core/crypto_posix_test.cpp.)

#include "core/crypto.h"
#include "core/messages.h"

namespace test {

inline core::Result<const core::CryptoProvider*> MissingCrypto() {
  return core::Failure{"cannot load libcrypto: libtembra-test-absent.so.3: cannot open shared object file",
                       {core::kInstallCryptoHint}};
}

}  // namespace test
