// A Docker daemon on a named pipe, for the journeys of tembra.exe under
// wine: serves the pipe and carries every connection to it, both ways, to a
// TCP port on loopback, where tembra-sim's Docker daemon listens.
//   pipe_bridge.exe PIPE PORT      (PIPE: \\.\pipe\<name>)
// It prints "serving" once the first pipe instance exists and runs until it
// is killed. Each connection gets its own thread and overlapped I/O, so
// that reading one way never holds up writing the other.

#include <utility>
// Asio needs <utility> before its own headers (std::exchange).

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
// After Asio, which includes winsock2.h before windows.h as Windows wants.
#include <windows.h>

#include "core/wide.h"

namespace {

namespace asio = boost::asio;

// Copies from `from` to `to` until either side ends, then ends both.
template <typename From, typename To>
void Pump(From& from, To& to, std::array<char, 65536>& buffer) {
  from.async_read_some(asio::buffer(buffer), [&from, &to, &buffer](boost::system::error_code error, std::size_t n) {
    if (error) {
      boost::system::error_code ignored;
      from.close(ignored);
      to.close(ignored);
      return;
    }
    asio::async_write(to, asio::buffer(buffer.data(), n),
                      [&from, &to, &buffer](boost::system::error_code write_error, std::size_t) {
                        if (write_error) {
                          boost::system::error_code ignored;
                          from.close(ignored);
                          to.close(ignored);
                          return;
                        }
                        Pump(from, to, buffer);
                      });
  });
}

void Carry(HANDLE pipe_handle, unsigned short port) {
  asio::io_context io;
  asio::windows::stream_handle pipe(io, pipe_handle);
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, error);
  if (error) return;
  std::array<char, 65536> up{};
  std::array<char, 65536> down{};
  Pump(pipe, socket, up);
  Pump(socket, pipe, down);
  io.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pipe_bridge PIPE PORT\n");
    return 2;
  }
  const std::wstring name = core::Widen(argv[1]);
  const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
  bool announced = false;
  for (;;) {
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536,
                                     65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "pipe_bridge: cannot make the pipe (%lu)\n", ::GetLastError());
      return 1;
    }
    if (!announced) {
      std::printf("serving\n");
      std::fflush(stdout);
      announced = true;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ::ConnectNamedPipe(pipe, &overlapped) != 0;
    if (!connected) {
      const DWORD error = ::GetLastError();
      DWORD ignored = 0;
      connected = error == ERROR_PIPE_CONNECTED ||
                  (error == ERROR_IO_PENDING && ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE));
    }
    ::CloseHandle(overlapped.hEvent);
    if (!connected) {
      ::CloseHandle(pipe);
      continue;
    }
    std::thread(Carry, pipe, port).detach();
  }
}
