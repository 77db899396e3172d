#pragma once
// Where the user's texts live: every text a layer gives the user (errors,
// hints, labels, progress) is in its own messages.h, and a text that several
// layers give is in the messages.h of the lowest layer under all of them.
// Words of a protocol (headers, keys, paths, environment variables) stay
// with the code that speaks them. The reasons the system gives (strerror's)
// come in through core::SystemError.
//
// The texts of core itself.

namespace core {

/// Under a failure to load libcrypto.
inline constexpr char kInstallCryptoHint[] = "Please install OpenSSL 3 (libcrypto.so.3, in the Debian package libssl3)";
/// Why a link was not followed (after "open <path>: ").
inline constexpr char kPlantedLink[] = "symbolic link in a directory another user controls, not followed";

}  // namespace core
