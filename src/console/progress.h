#pragma once
// The live one-line indicator of one step.

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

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
/// "- <label> [FAILED]" (red) line.
///
/// Threads: Start, Ok, Failed, End and the label setters are called by the
/// step's thread; SetMessage may be called from any thread at any time and
/// never waits for the terminal. No frame is drawn after the final line.
class Progress {
 public:
  static constexpr auto kFrameInterval = std::chrono::milliseconds(250);
  static constexpr std::size_t kMaxMessageBytes = 128;

  Progress(std::string label, std::shared_ptr<ProgressOptions> options, std::ostream& out);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Erases the line, hides the cursor and starts the animation thread.
  void Start();
  /// Cleans `text` (colour sequences removed, line feeds to spaces, only the
  /// last 128 bytes kept behind "... ") and shows it in the next frames.
  void SetMessage(std::string_view text);
  void SetOkLabel(std::string label);
  void SetFailedLabel(std::string label);
  /// Stops the animation and draws the final line; a second call does not
  /// block and draws the final line again.
  void Ok();
  void Failed();
  /// Shows the cursor and ends the line.
  void End();
  /// Draws one version of the line: erase, "\r", "- <label> <text>" coloured.
  void Print(std::string_view codes, std::string_view text);

  [[nodiscard]] std::string Message() const { return message_.Get(); }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const ProgressOptions& options() const { return *options_; }

  /// Stops whichever Progress is animating (if any) so that nothing more is
  /// drawn, shows the cursor and ends the line. For the interrupt handler.
  static void InterruptActive();

 private:
  void Animate(std::stop_token stop);
  void StopAnimation();
  void Finish(std::string_view codes, bool ok);
  /// Erase, "\r" and the coloured line; the caller holds draw_mu_.
  void DrawLocked(std::string_view codes, std::string_view text);

  std::ostream& out_;
  std::string label_;
  std::shared_ptr<ProgressOptions> options_;
  ProgressMessage message_;
  std::mutex mutex_;      // serialises Ok, Failed and StopAnimation
  std::mutex draw_mu_;    // serialises drawing; guards stopped_
  bool stopped_ = false;  // once set, the animation draws nothing more
  std::mutex wake_mu_;
  std::condition_variable_any wake_;
  std::jthread animation_;
};

/// NewProgress(label) or NewProgress(label, options): fills empty labels of
/// `options` with "[FAILED]" and "[OK]" in place.
[[nodiscard]] std::unique_ptr<Progress> NewProgress(std::string label,
                                                    std::shared_ptr<ProgressOptions> options = nullptr,
                                                    std::ostream* out = nullptr);

/// The message text shown in frames: "(<trimmed message>) " or nothing.
[[nodiscard]] std::string FrameMessage(std::string_view message);
/// What SetMessage stores for `text`.
[[nodiscard]] std::string CleanMessage(std::string_view text);

}  // namespace console
