#pragma once
// Self-update: replaces the running executable with the latest build of the
// product published on the raw-file host, after checking it against the
// SHA-256 checksum published beside it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/os.h"
#include "core/status.h"

namespace update {

/// The platforms a build is published for, and the one this executable
/// was built for (core/os.h).
using core::BuildPlatform;
using core::Platform;

/// The name of the published build for `platform`: "linux-amd64",
/// "linux-arm64", or on Windows "windows-<arch>.exe", where the executable
/// must also be named exactly "<product>.exe". Fails with "Malformed Windows
/// executable" (hint: rename it) or "Unsupported operating system" (hint:
/// update manually).
[[nodiscard]] core::Result<std::string> PublishedFile(Platform platform, std::string_view product,
                                                      std::string_view executable_name);

/// "https://<host>/korvan/cli/main/<product>/bin/<file>" without the scheme
/// and host: the path of a published build on the raw-file host. The
/// checksum of a build lives at the same path followed by ".sha256".
[[nodiscard]] std::string PublishedPath(std::string_view product, std::string_view file);

/// The digest a checksum file holds, in lower case: the first word of its
/// first line, which must be 64 hexadecimal digits ("sha256sum" writes
/// "<digest>  <file name>"); nullopt for any other text.
[[nodiscard]] std::optional<std::string> ParseChecksum(std::string_view text);

/// Where UpdateBinary gets the build and what it replaces. The entry fills
/// the host and the certificate authorities from the build settings.
struct UpdateOptions {
  /// The executable to replace; empty means the running one, as the system
  /// names it (core::RunningExecutable), never as it was invoked.
  std::string executable{};
  /// "host[:port]" of the raw-file host, reached over https.
  std::string host;
  /// PEM bundle of the certificate authorities to trust; empty means the
  /// system's store. Certificates are always checked.
  std::string ca_file;
  /// Limit of the whole update, downloads included.
  std::chrono::milliseconds timeout{120'000};
  /// Limit of connecting to the host, TLS handshake included.
  std::chrono::milliseconds connect_timeout{10'000};
  /// How often the progress message is refreshed while the build arrives;
  /// zero refreshes it with every piece.
  std::chrono::milliseconds progress_interval{200};
};

/// Downloads the build of `product` published for this platform and puts it
/// in place of the executable, mode 0755.
///
/// First the checksum file "<build>.sha256" is fetched (its first word is
/// the build's SHA-256 digest in hexadecimal), then the build is streamed
/// into "<executable>.tmp" beside the executable while it is hashed; only a
/// complete download whose digest matches is renamed over the executable.
/// On every failure before that rename the installed executable stays as it
/// was and the temporary file is removed. One update at a time: the
/// temporary file is locked while it is written.
///
/// While the build arrives, `on_message` is called on the calling thread
/// with "downloading <p>%" (the share of the announced length, two
/// decimals, rounded down) or, when no length is announced, "downloading
/// <n> MB"; at most once per `progress_interval`.
///
/// Blocks the calling thread; bound to `ctx`, whose end stops it at once.
/// Every failure carries exactly one hint:
/// - "Please check the internet connection": a request got no answer (the
///   client's error: connection, name lookup, TLS, time limit, the context),
///   or the temporary file cannot be created or written (the file system's
///   error);
/// - "Please try to update manually": "Failed to get executable path",
///   "Unsupported operating system", "Failed to download with error: <the
///   start of the reply>" for a status other than 2xx (its first 64 bytes,
///   cut between characters, then " ..."; as the host sent them, to be
///   printed through the console's sanitizer), a checksum that is
///   missing, malformed or does not match, an incomplete download, "Failed
///   to update the executable" when the rename fails;
/// - "Malformed Windows executable" names the expected file name in its
///   hint; "Another update is in progress" asks to try again later;
/// - "Failed to make <path> executable" (after the rename) asks to run
///   chmod by hand;
/// - when the cryptography cannot be made ready (libcrypto cannot be
///   loaded), before anything is fetched, core::LoadCrypto's failure with
///   its hint to install it.
[[nodiscard]] core::Status UpdateBinary(const core::Context& ctx, std::string_view product,
                                        const std::function<void(std::string_view)>& on_message,
                                        const UpdateOptions& options);

}  // namespace update
