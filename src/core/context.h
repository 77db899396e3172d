#pragma once
// Cancellation context: every command gets one, every step may derive a child
// with a deadline, and every request of every client is bound to one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace core {

class CancelRegistration;

/// A handle on shared cancellation state; copies refer to the same state.
/// Thread-safe: any thread may query, cancel or wait on a context.
class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CallbackId = std::uint64_t;

  static constexpr const char kCanceled[] = "context canceled";
  static constexpr const char kDeadlineExceeded[] = "context deadline exceeded";

  /// A root context: never ends by itself, only through Cancel().
  static Context Background();

  /// A child that ends when this context ends or when the child is canceled.
  [[nodiscard]] Context WithCancel() const;
  /// A child that also ends at `deadline` (never later than this context's).
  [[nodiscard]] Context WithDeadline(Clock::time_point deadline) const;
  [[nodiscard]] Context WithTimeout(Clock::duration timeout) const;

  /// Ends this context and all of its children with kCanceled. Idempotent.
  void Cancel() const;

  /// True once canceled (here or in an ancestor) or past the deadline.
  [[nodiscard]] bool Done() const;
  /// Empty while running; kCanceled or kDeadlineExceeded once done.
  [[nodiscard]] std::string Err() const;
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const;
  /// Time left before the deadline (zero when past); nullopt without a deadline.
  [[nodiscard]] std::optional<Clock::duration> Remaining() const;

  /// Sleeps for `duration` or until the context ends, whichever comes first.
  /// Returns true when the full duration passed.
  bool SleepFor(Clock::duration duration) const;

  /// Runs `fn` once, on the canceling thread, when Cancel() reaches this
  /// context (directly or from an ancestor); at once if already canceled.
  /// Reaching the deadline does not run it: use Remaining() for that.
  /// The callback stays registered for as long as the returned registration
  /// lives: ending its scope (or resetting it) removes the callback, and
  /// once that returns the callback is neither running nor will it run, so
  /// it may use what the scope holds. Any thread.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  friend class CancelRegistration;

  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Adds `fn` to the callbacks run on cancelation (at once when already
  // canceled, giving 0).
  CallbackId AddCallback(std::function<void()> fn) const;
  // Drops a callback that has not run yet; after it returns the callback is
  // neither running nor will it run, except when called from inside that
  // very callback, which then simply finishes.
  void RemoveCallback(CallbackId id) const;
  Context MakeChild(std::optional<Clock::time_point> deadline) const;

  std::shared_ptr<State> state_;
};

/// A callback registered by Context::OnCancel. Destroying or resetting
/// the registration removes the callback; once that returns, the callback is
/// neither running nor will it run (unless called from inside it). Movable;
/// one registration is used by one thread at a time.
class [[nodiscard]] CancelRegistration {
 public:
  /// Holds no callback.
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }

  /// Removes the callback now; later calls do nothing.
  void Reset();

 private:
  friend class Context;
  CancelRegistration(Context ctx, Context::CallbackId id) : ctx_(std::move(ctx)), id_(id) {}

  std::optional<Context> ctx_;
  Context::CallbackId id_ = 0;
};

/// A child with a deadline that is canceled when the scope ends.
class ScopedContext {
 public:
  explicit ScopedContext(Context ctx) : ctx_(std::move(ctx)) {}
  ~ScopedContext() { ctx_.Cancel(); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  const Context& get() const { return ctx_; }

 private:
  Context ctx_;
};

}  // namespace core
