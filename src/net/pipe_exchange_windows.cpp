// HTTP/1.1 over a Windows named pipe, the way a local Docker daemon is
// reached on Windows: libcurl cannot speak over a pipe, so the exchange is
// Boost.Beast's parser over an overlapped pipe handle, run by Asio on the
// calling thread.

#include <utility>
// Asio needs <utility> before its own headers (std::exchange).

#include <fmt/format.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <limits>
#include <optional>
// After Asio, which includes winsock2.h before windows.h as Windows wants.
#include <windows.h>

#include "core/text.h"
#include "core/wide.h"
#include "net/exchange.h"

namespace net {

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// A streamed body is read in pieces of this size.
constexpr std::size_t kPieceBytes = 64 * 1024;
// The head of an answer may not be larger.
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
// How long one wait for a free instance of a busy pipe lasts before the
// context and the time limit are looked at again.
constexpr DWORD kBusyWaitMillis = 100;

// Opens the pipe for overlapped reading and writing. While every instance of
// it is busy, waits for one until the context ends or `deadline` passes.
HANDLE OpenPipe(const std::wstring& name, const core::Context& ctx, std::optional<Clock::time_point> deadline,
                DWORD& error) {
  while (true) {
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = GetLastError();
    if (error != ERROR_PIPE_BUSY || ctx.Done() || (deadline && Clock::now() >= *deadline)) return handle;
    (void)WaitNamedPipeW(name.c_str(), kBusyWaitMillis);
  }
}

// One exchange on an open pipe; every handler runs on the calling thread.
class PipeExchanger {
 public:
  PipeExchanger(HANDLE pipe, const TimeLimits& limits, Answer& answer, const std::string& where, bool head_only)
      : stream_(io_, pipe), total_(io_), idle_(io_), limits_(limits), answer_(answer), where_(where) {
    // The answer caps what it collects; a stream has no end of its own.
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_.header_limit(kMaxHeadBytes);
    parser_.skip(head_only);
  }

  core::Status Run(const core::Context& ctx, const std::string& head, std::string_view body) {
    started_ = Clock::now();
    if (limits_.total_ms > 0) {
      total_.expires_after(std::chrono::milliseconds(limits_.total_ms));
      total_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        Stop(limits_.context_limits
                 ? core::Context::kDeadlineExceeded
                 : fmt::format("{}: Operation timed out after {} milliseconds", where_,
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count()));
      });
    }
    KeepIdleWatch();
    const std::array<boost::asio::const_buffer, 2> request = {boost::asio::buffer(head),
                                                              boost::asio::buffer(body.data(), body.size())};
    boost::asio::async_write(stream_, request, [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) return Stop(fmt::format("{}: {}", where_, ec.message()));
      ReadHead();
    });
    {
      // A cancel, from any thread, ends the exchange on this one.
      const core::CancelRegistration cancel =
          ctx.OnCancel([this] { boost::asio::post(io_, [this] { Stop(core::Context::kCanceled); }); });
      io_.run();
    }
    if (std::optional<core::Failure> failure = answer_.Failure(where_)) return core::Status(std::move(*failure));
    if (std::string err = ctx.Err(); !err.empty() && failure_) return core::Fail(std::move(err));
    if (failure_) return core::Status(std::move(*failure_));
    return {};
  }

 private:
  void Stop(std::string why) {
    if (!failure_ && !finished_) failure_ = core::Failure{std::move(why), {}};
    Close();
  }
  void Close() {
    boost::system::error_code ignored;
    stream_.close(ignored);
    total_.cancel();
    idle_.cancel();
  }
  void Finish() {
    finished_ = true;
    Close();
  }

  // Ends the exchange when nothing arrives for the idle limit.
  void KeepIdleWatch() {
    if (limits_.idle_seconds <= 0) return;
    idle_.expires_after(std::chrono::seconds(limits_.idle_seconds));
    idle_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      Stop(fmt::format("{}: Operation too slow. Less than 1 bytes/sec transferred the last {} seconds", where_,
                       limits_.idle_seconds));
    });
  }

  void ReadHead() {
    http::async_read_header(stream_, buffer_, parser_, [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) return Stop(fmt::format("{}: {}", where_, ec.message()));
      KeepIdleWatch();
      const auto& head = parser_.get();
      for (const auto& field : head) {
        const std::string_view name(field.name_string().data(), field.name_string().size());
        const std::string_view value(field.value().data(), field.value().size());
        answer_.response.headers.emplace_back(core::AsciiLower(core::TrimSpace(name)),
                                              std::string(core::TrimSpace(value)));
      }
      std::optional<std::uint64_t> announced;
      if (const auto length = parser_.content_length()) announced = *length;
      if (!answer_.Head(static_cast<long>(head.result_int()), announced)) return Stop("head refused");
      if (parser_.is_done()) return Finish();
      ReadBody();
    });
  }

  void ReadBody() {
    parser_.get().body().data = piece_.data();
    parser_.get().body().size = piece_.size();
    http::async_read_some(stream_, buffer_, parser_, [this](boost::system::error_code ec, std::size_t) {
      if (ec == http::error::need_buffer) ec = {};
      const std::size_t got = piece_.size() - parser_.get().body().size;
      if (got > 0) {
        KeepIdleWatch();
        if (!answer_.Body(std::string_view(piece_.data(), got))) return Stop("body refused");
      }
      if (ec) return Stop(fmt::format("{}: {}", where_, ec.message()));
      if (parser_.is_done()) return Finish();
      ReadBody();
    });
  }

  boost::asio::io_context io_;
  boost::asio::windows::stream_handle stream_;
  boost::asio::steady_timer total_;
  boost::asio::steady_timer idle_;
  boost::beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
  std::array<char, kPieceBytes> piece_{};
  const TimeLimits& limits_;
  Answer& answer_;
  const std::string& where_;
  Clock::time_point started_{};
  std::optional<core::Failure> failure_;
  bool finished_ = false;
};

}  // namespace

core::Status PipeExchange(const core::Context& ctx, const std::string& pipe, const std::string& request_head,
                          std::string_view body, const TimeLimits& limits, Answer& answer, const std::string& where) {
  std::optional<Clock::time_point> deadline;
  if (limits.total_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(limits.total_ms);
  DWORD error = 0;
  HANDLE handle = OpenPipe(core::Widen(pipe), ctx, deadline, error);
  if (handle == INVALID_HANDLE_VALUE) {
    if (std::string err = ctx.Err(); !err.empty()) return core::Fail(std::move(err));
    return core::Fail(fmt::format("{}: {}", where, core::WindowsErrorReason(error)));
  }
  // The exchanger's stream owns the handle from here on.
  PipeExchanger exchanger(handle, limits, answer, where, request_head.starts_with("HEAD "));
  return exchanger.Run(ctx, request_head, body);
}

}  // namespace net
