#pragma once
// Failures are values: every fallible operation returns a Status (or a Result
// holding a value) made of an error text and the hints shown under it.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace core {

/// Short sentences that tell the user what to do about an error.
using Hints = std::vector<std::string>;

/// An error text with its hints. Never thrown.
struct Failure {
  std::string error;
  Hints hints;
};

namespace detail {
/// What failure() gives for a success: no error text and no hints.
inline const Failure& NoFailure() {
  static const Failure kNone;
  return kNone;
}
}  // namespace detail

/// Success, or a Failure. Default-constructed is success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  /// The error text; empty on success.
  [[nodiscard]] const std::string& error() const { return failure().error; }
  /// The hints; empty on success.
  [[nodiscard]] const Hints& hints() const { return failure().hints; }
  /// The failure; on success an empty one (no error text, no hints), so
  /// that a caller that forgot to ask ok() first reads nothing it must not.
  [[nodiscard]] const Failure& failure() const { return failure_ ? *failure_ : detail::NoFailure(); }

 private:
  std::optional<Failure> failure_;
};

/// Builds a failed Status from a new error text, with the hints for it.
inline Status Fail(std::string&& error, Hints hints = {}) {
  return Status(Failure{std::move(error), std::move(hints)});
}
/// The same from a text held elsewhere (another failure's error), with the
/// hints for it: replacing a failure's hints is said out loud.
inline Status Fail(const std::string& error, Hints hints) { return Status(Failure{error, std::move(hints)}); }
/// Fail(x.error()) would pass a failure on without its hints. Pass it on
/// whole (return x.failure()), or give the hints that replace its own.
Status Fail(const std::string& error) = delete;

/// A value or a Failure.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}            // NOLINT: implicit by design
  Result(Failure failure) : data_(std::move(failure)) {}  // NOLINT
  // A Status does not convert: a successful one would have no value to hold.
  // Pass its failure() once it is known to have failed.
  Result(const Status&) = delete;

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] T& value() & { return std::get<T>(data_); }
  [[nodiscard]] const T& value() const& { return std::get<T>(data_); }
  [[nodiscard]] T&& value() && { return std::get<T>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  /// The failure as a Status; success when ok().
  [[nodiscard]] Status status() const { return ok() ? Status() : Status(std::get<Failure>(data_)); }
  [[nodiscard]] const std::string& error() const { return failure().error; }
  [[nodiscard]] const Hints& hints() const { return failure().hints; }
  /// The failure; on success an empty one, as Status::failure() gives.
  [[nodiscard]] const Failure& failure() const {
    const Failure* failure = std::get_if<Failure>(&data_);
    return failure != nullptr ? *failure : detail::NoFailure();
  }

 private:
  std::variant<T, Failure> data_;
};

}  // namespace core
