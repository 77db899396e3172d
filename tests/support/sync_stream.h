#pragma once
// An output stream that several threads may write while a test reads it.

#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace test {

class SyncBuf : public std::streambuf {
 public:
  std::string str() const {
    std::lock_guard lock(mu_);
    return data_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    data_.clear();
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    std::lock_guard lock(mu_);
    data_.push_back(static_cast<char>(ch));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    data_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string data_;
};

/// std::ostream over a SyncBuf.
class SyncStream : public std::ostream {
 public:
  SyncStream() : std::ostream(&buf_) {}
  std::string str() const { return buf_.str(); }
  /// Forgets everything written so far.
  void Clear() { buf_.Clear(); }

 private:
  SyncBuf buf_;
};

}  // namespace test
