#pragma once
// The texts the console gives the user: the labels of steps and tasks, and
// the error of a step that failed without saying why.

namespace console {

inline constexpr char kDefaultOkLabel[] = "[OK]";
inline constexpr char kDefaultFailedLabel[] = "[FAILED]";
inline constexpr char kSkippedLabel[] = "[SKIPPED]";
/// The header above the output a command prints after its tasks.
inline constexpr char kOutputHeader[] = "Output";
/// The error of a step that threw something other than a std::exception.
inline constexpr char kUnexpectedFailure[] = "Unexpected failure";

}  // namespace console
