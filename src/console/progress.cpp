/*
 * Draws one step's live line. Start draws the first frame under draw_mu_, then a jthread redraws
 * it every kFrameInterval with the latest message from ProgressMessage. That message has its own
 * lock, so setters never wait on drawing. Ok and Failed set stopped_ under draw_mu_, join the
 * thread and draw the final label. End then closes the line.
 */
#include "console/progress.h"

#include <fmt/format.h>

#include "console/messages.h"
#include "console/sanitize.h"
#include "console/terminal.h"
#include "core/text.h"

namespace console {

void ProgressMessage::Set(std::string value) {
  std::lock_guard lock(mu_);
  value_ = std::move(value);
}

std::string ProgressMessage::Get() const {
  std::lock_guard lock(mu_);
  return value_;
}

std::string CleanMessage(std::string_view text) {
  std::string out = Sanitize(text);
  if (out.size() > Progress::kMaxMessageBytes) {
    // Utf8Suffix keeps the last 128 bytes without starting inside a character; 72 'a' and 128 'b'
    // give "... " and the 128 'b'.
    return "... " + std::string(core::Utf8Suffix(out, Progress::kMaxMessageBytes));
  }
  return out;
}

std::string FrameMessage(std::string_view message) {
  if (message.empty()) return {};
  // A message of spaces alone still frames as "() ", because only an empty message yields nothing.
  return fmt::format("({}) ", core::TrimSpace(message));
}

Progress::Progress(std::string label, ProgressOptions options, Terminal& terminal)
    : terminal_(terminal), label_(std::move(label)), options_(std::move(options)) {
  // Empty labels fall back to the defaults, so a final line always carries a label.
  if (options_.FailedLabel.empty()) options_.FailedLabel = kDefaultFailedLabel;
  if (options_.OkLabel.empty()) options_.OkLabel = kDefaultOkLabel;
}

Progress::~Progress() { StopAnimation(); }

void Progress::Start() {
  {
    // The first frame is drawn here, so a step always shows at least one.
    std::lock_guard lock(draw_mu_);
    terminal_.BeginLine();
    DrawLocked(Style::kCyan, "");
  }
  animation_ = std::jthread([this](std::stop_token stop) { Animate(std::move(stop)); });
}

void Progress::Animate(std::stop_token stop) {
  auto draw_frame = [this](std::string_view text) {
    std::lock_guard lock(draw_mu_);
    // StopAnimation sets stopped_ under this same lock, so a frame either lands before the final
    // line or is skipped.
    if (stopped_) return false;
    DrawLocked(Style::kCyan, text);
    return true;
  };
  int dots = 1;
  auto next = std::chrono::steady_clock::now() + kFrameInterval;
  while (true) {
    {
      std::unique_lock lock(wake_mu_);
      // The predicate is always false, so the wait ends only at `next` or on a stop request from
      // StopAnimation.
      wake_.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
    }
    const auto now = std::chrono::steady_clock::now();
    next += kFrameInterval;
    // After a stall longer than an interval, the schedule restarts from now rather than drawing a
    // burst of catch-up frames.
    if (next <= now) next = now + kFrameInterval;
    // Start drew the frame with no dots, so the text runs "", ".", "..", "...", then back to "".
    if (dots > 3) dots = 0;
    if (!draw_frame(FrameMessage(message_.Get()) + std::string(static_cast<std::size_t>(dots), '.'))) {
      return;
    }
    ++dots;
  }
}

void Progress::SetMessage(std::string_view text) { message_.Set(CleanMessage(text)); }

void Progress::SetOkLabel(std::string label) { options_.OkLabel = std::move(label); }

void Progress::SetFailedLabel(std::string label) { options_.FailedLabel = std::move(label); }

void Progress::StopAnimation() {
  {
    std::lock_guard lock(draw_mu_);
    stopped_ = true;
  }
  // After the first join the thread is no longer joinable, so a second Ok or Failed skips this and
  // does not block.
  if (animation_.joinable()) {
    animation_.request_stop();
    animation_.join();
  }
}

void Progress::Finish(Style style, bool ok) {
  // mutex_ keeps two Finish calls from stopping and drawing at the same time.
  std::lock_guard lock(mutex_);
  StopAnimation();
  Print(style, ok ? options_.OkLabel : options_.FailedLabel);
}

void Progress::Ok() { Finish(Style::kGreen, true); }

void Progress::Failed() { Finish(Style::kRed, false); }

void Progress::End() {
  std::lock_guard lock(draw_mu_);
  terminal_.EndLine();
}

void Progress::Print(Style style, std::string_view text) {
  std::lock_guard lock(draw_mu_);
  DrawLocked(style, text);
}

void Progress::DrawLocked(Style style, std::string_view text) {
  // The label, a message or a final label may hold a peer's words; the
  // style goes on after.
  terminal_.DrawLine(terminal_.Style(style, Sanitized(fmt::format("- {} {}", label_, text))));
}

std::unique_ptr<Progress> NewProgress(std::string label, Terminal& terminal, ProgressOptions options) {
  return std::make_unique<Progress>(std::move(label), std::move(options), terminal);
}

}  // namespace console
