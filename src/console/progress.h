#pragma once
// The live one-line indicator of one step.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "console/terminal.h"

namespace console {

/// The words shown at the end of a step's line; empty means the default.
struct ProgressOptions {
  std::string FailedLabel;
  std::string OkLabel;
};

/// The current message of a Progress, under its own lock.
class ProgressMessage {
 public:
  void Set(std::string value);
  [[nodiscard]] std::string Get() const;

 private:
  mutable std::mutex mu_;
  std::string value_;
};

/// Draws "- <label> (<message>) ..." in cyan every 250 ms on its own thread
/// while the step runs, then a final "- <label> [OK]" (green) or
/// "- <label> [FAILED]" (red) line, as the terminal's live line.
///
/// Threads: Start, Ok, Failed, End and the label setters are called by the
/// step's thread; SetMessage may be called from any thread at any time and
/// never waits for the terminal. No frame is drawn after the final line.
class Progress {
 public:
  static constexpr auto kFrameInterval = std::chrono::milliseconds(250);
  static constexpr std::size_t kMaxMessageBytes = 128;

  /// Keeps its own copy of `options`, with empty labels replaced by
  /// "[FAILED]" and "[OK]".
  Progress(std::string label, ProgressOptions options, Terminal& terminal);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Erases the line, hides the cursor and starts the animation thread.
  void Start();
  /// Cleans `text` (CleanMessage) and shows it in the next frames.
  void SetMessage(std::string_view text);
  void SetOkLabel(std::string label);
  void SetFailedLabel(std::string label);
  /// Stops the animation and draws the final line; a second call does not
  /// block and draws the final line again.
  void Ok();
  void Failed();
  /// Shows the cursor and ends the line.
  void End();
  /// Draws one version of the line: erase, "\r", "- <label> <text>" passed
  /// through Sanitize, then in `style`.
  void Print(Style style, std::string_view text);

  [[nodiscard]] std::string Message() const { return message_.Get(); }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const ProgressOptions& options() const { return options_; }

 private:
  void Animate(std::stop_token stop);
  void StopAnimation();
  void Finish(Style style, bool ok);
  /// The styled line on the terminal; the caller holds draw_mu_.
  void DrawLocked(Style style, std::string_view text);

  Terminal& terminal_;
  std::string label_;
  ProgressOptions options_;
  ProgressMessage message_;
  std::mutex mutex_;      // serialises Ok, Failed and StopAnimation
  std::mutex draw_mu_;    // serialises drawing; guards stopped_
  bool stopped_ = false;  // once set, the animation draws nothing more
  std::mutex wake_mu_;
  std::condition_variable_any wake_;
  std::jthread animation_;
};

/// A stopped Progress for `label` on `terminal`.
[[nodiscard]] std::unique_ptr<Progress> NewProgress(std::string label, Terminal& terminal,
                                                    ProgressOptions options = {});

/// The message text shown in frames: "(<trimmed message>) " or nothing.
[[nodiscard]] std::string FrameMessage(std::string_view message);
/// What SetMessage stores for `text`: the text passed through Sanitize
/// (console/sanitize.h), of which only the last 128 bytes are kept behind
/// "... ".
[[nodiscard]] std::string CleanMessage(std::string_view text);

}  // namespace console
