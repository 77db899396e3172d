#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console/tty.h"

namespace console {

namespace {

// The console behind a standard stream, or nullptr when the stream is a
// pipe, a file or nothing.
HANDLE ConsoleOf(int fd) {
  const DWORD which = fd == kStandardError ? STD_ERROR_HANDLE : fd == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE;
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

}  // namespace

void PrepareStandardStreams() {
  // Text mode would write CRLF for every LF, into pipes and files too.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  // The tool writes UTF-8.
  (void)SetConsoleOutputCP(CP_UTF8);
  for (const int fd : {kStandardOutput, kStandardError}) {
    HANDLE console = ConsoleOf(fd);
    DWORD mode = 0;
    if (console == nullptr || !GetConsoleMode(console, &mode)) continue;
    // Escape codes for colours and the live line, where the console knows
    // them (Windows 10 and later); elsewhere the console stays plain.
    (void)SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool IsTerminal(int fd) {
  HANDLE console = ConsoleOf(fd);
  DWORD mode = 0;
  return console != nullptr && GetConsoleMode(console, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns() {
  HANDLE console = ConsoleOf(kStandardOutput);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

void WriteIfReady(int fd, std::string_view bytes) {
  // A console or a file takes a few bytes without waiting, as POSIX finds
  // them writable; a pipe nobody reads could block, and Windows cannot tell
  // whether it has room, so a pipe is left alone.
  const DWORD which = fd == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK) return;
  DWORD written = 0;
  (void)WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool StartedFromDesktop() {
  // A console that lists this process alone was made for it: the desktop
  // shell started it. One started from cmd.exe, PowerShell or Windows
  // Terminal shares its console with that shell; one with no console at all
  // (output redirected, a service) was not started from the desktop either.
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace console
