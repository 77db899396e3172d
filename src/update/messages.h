/*
 * Holds the fixed texts for self-update failures, hints and progress. The ones with braces are fmt
 * format strings that the update code fills in.
 */
#pragma once
// The texts self-update gives the user: errors, hints and its progress.
// "Please check the internet connection" is net's (net/messages.h).

namespace update {

inline constexpr char kErrExecutablePath[] = "Failed to get executable path";
inline constexpr char kErrMalformedWindows[] = "Malformed Windows executable";
inline constexpr char kErrUnsupported[] = "Unsupported operating system";
inline constexpr char kErrDownload[] = "Failed to download with error: {}";
inline constexpr char kErrReplace[] = "Failed to update the executable";
inline constexpr char kErrChecksumDownload[] = "Failed to download the checksum with error: {}";
inline constexpr char kErrChecksumMalformed[] = "The published checksum is not a SHA-256 digest";
inline constexpr char kErrChecksumMismatch[] = "The download does not match its published checksum";
// Filled with the bytes received, then the bytes announced.
inline constexpr char kErrIncomplete[] = "The download ended after {} of {} bytes";
inline constexpr char kErrBusy[] = "Another update is in progress ({} is locked)";
inline constexpr char kErrBadHost[] = "Invalid update host {}";
inline constexpr char kHintManual[] = "Please try to update manually";
// The first placeholder takes the product name before ".exe", the second the executable's current
// name.
inline constexpr char kHintRenameWindows[] = "Please rename the executable to `{}.exe` instead of `{}`";
inline constexpr char kHintTryLater[] = "Please try again when it has finished";
// Takes the whole percent and the two-digit remainder of hundredths: 4237 hundredths gives
// "downloading 42.37%".
inline constexpr char kProgressShare[] = "downloading {}.{:02}%";
inline constexpr char kProgressMegabytes[] = "downloading {:.2f} MB";

}  // namespace update
