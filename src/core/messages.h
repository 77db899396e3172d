#pragma once
// Where the user's texts live: every text a layer gives the user (errors,
// hints, labels, progress) is in its own messages.h, and a text that several
// layers give is in the messages.h of the lowest layer under all of them.
// Words of a protocol (headers, keys, paths, environment variables) stay
// with the code that speaks them. The reasons the system gives (strerror's)
// come in through core::SystemError. A reason worded the way the system's
// and the libraries' are, lower case and naming the operation that failed
// ("parse <file>: ...", "invalid base URL ..."), is made where that failure
// is found and stands nowhere else: it is the cause inside an error, never a
// sentence of the tool's own.
//
// The texts of core itself.

namespace core {

/// Under a failure to load libcrypto.
inline constexpr char kInstallCryptoHint[] = "Please install OpenSSL 3 (libcrypto.so.3, in the Debian package libssl3)";
/// Why a link was not followed (after "open <path>: ").
inline constexpr char kPlantedLink[] = "symbolic link in a directory another user controls, not followed";

/// When no program that opens a browser is found ({}: the last one looked
/// for).
inline constexpr char kOpenerNotFound[] = "exec: \"{}\": executable file not found in $PATH";

}  // namespace core
