// Pushes a flood of engine events from the fake engine through the realtime
// socket to a callback that does what a progress line's message setter does
// (clean the text, store it under a lock), and reports events per second,
// the peak resident memory and the threads of the socket, for a short and a
// long flood. Memory must stay flat: the peak after the long flood should be
// about the one after the short flood. The fake engine runs in a child
// process, so the numbers are the client's alone.
//
//   engine_events [events...]        (default: 10000 1000000)
//
// Targets: at least 100,000 events per second, flat memory, at most two
// socket threads.

#include <dirent.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "console/progress.h"
#include "engine/socket.h"
#include "fakes/engine.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSecret[] = "bench-secret";
constexpr char kDoneLabel[] = "bench-done";

// Kibibytes of a /proc/self/status field ("VmHWM", "VmRSS").
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// An engine-like event: pulls, container states and container events in turn.
std::string EventText(std::size_t i) {
  switch (i % 3) {
    case 0:
      return fmt::format(
          R"({{"event":"image:pull","payload":{{"image":"tembra/flow-{}:latest","label":"pulling {}"}}}})", i % 7, i);
    case 1:
      return fmt::format(
          R"({{"event":"container:information","payload":{{"name":"demo-web-{}","status":"running {}"}}}})", i % 5, i);
    default:
      return fmt::format(R"({{"event":"container:event","payload":{{"container":"demo-web-{}","label":"start {}"}}}})",
                         i % 5, i);
  }
}

// The child: a fake engine that floods each subscriber with the number of
// events read from `commands`, then a last event labelled kDoneLabel.
[[noreturn]] void RunEngine(int commands, int report) {
  auto engine = fake::Engine::Start({.api_port = 0, .proxy_port = -1, .secret = kSecret});
  const int port = engine->api_port();
  if (write(report, &port, sizeof port) != sizeof port) _exit(1);
  unsigned long long count = 0;
  while (read(commands, &count, sizeof count) == sizeof count) {
    if (!engine->WaitForSubscribers(1, 30s)) _exit(2);
    engine->Flood(count, EventText);
    engine->Push({{"event", "container:event"}, {"payload", {{"container", "bench"}, {"label", kDoneLabel}}}});
    engine->WaitForNoSockets(60s);
  }
  _exit(0);
}

struct Run {
  std::size_t events = 0;
  double seconds = 0;
  std::uint64_t read = 0;
  std::size_t delivered = 0;
  int peak_threads = 0;
  long peak_kib = 0;
  long rss_kib = 0;
  std::string last_message;
};

Run Measure(const std::string& url, int commands, std::size_t events) {
  Run run{.events = events};
  std::ostringstream sink;
  console::Terminal terminal(sink, sink, {});
  console::Progress progress("Project", {}, terminal);  // never started: nothing drawn
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::atomic<std::size_t> delivered{0};
  auto show = [&](std::string_view first, std::string_view second) {
    progress.SetMessage(fmt::format("{} {}", second, first));
    ++delivered;
    if (second == kDoneLabel) {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    }
  };

  service::ApiSocketService socket(kSecret, {.url = url});
  const core::Context ctx = core::Context::Background();
  if (auto status = socket.Connect(ctx); !status.ok()) {
    std::fprintf(stderr, "connect: %s\n", status.error().c_str());
    std::exit(1);
  }
  if (auto status = socket.Listen(ctx, {.ImageEvent = show, .ContainerInformation = show, .ContainerEvent = show});
      !status.ok()) {
    std::fprintf(stderr, "listen: %s\n", status.error().c_str());
    std::exit(1);
  }
  const unsigned long long count = events;
  const auto start = std::chrono::steady_clock::now();
  if (write(commands, &count, sizeof count) != sizeof count) std::exit(1);
  {
    std::unique_lock lock(mu);
    const auto deadline = start + 300s;
    while (!done) {
      run.peak_threads = std::max(run.peak_threads, ThreadCount());
      if (cv.wait_for(lock, 5ms) == std::cv_status::timeout && std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the flood did not end\n");
        std::exit(1);
      }
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.read = socket.received();
  run.delivered = delivered;
  run.peak_kib = StatusKiB("VmHWM");
  run.rss_kib = StatusKiB("VmRSS");
  run.last_message = progress.Message();
  (void)socket.Disconnect();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {10'000, 1'000'000};

  // The engine is forked before this process starts any thread.
  int commands[2], reports[2];
  if (pipe(commands) != 0 || pipe(reports) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(commands[1]);
    close(reports[0]);
    RunEngine(commands[0], reports[1]);
  }
  close(commands[0]);
  close(reports[1]);
  int port = 0;
  if (read(reports[0], &port, sizeof port) != sizeof port) return 1;
  const std::string url = fmt::format("ws://127.0.0.1:{}/realtime/", port);

  const int base_threads = ThreadCount();
  std::printf("%12s %14s %12s %12s %14s %12s %12s\n", "events", "events/s", "read", "delivered", "socket threads",
              "peak KiB", "RSS KiB");
  bool ok = true;
  for (const std::size_t count : counts) {
    const Run run = Measure(url, commands[1], count);
    const double rate = static_cast<double>(run.events + 1) / run.seconds;
    const int socket_threads = run.peak_threads - base_threads;
    std::printf("%12zu %14.0f %12llu %12zu %14d %12ld %12ld\n", run.events, rate,
                static_cast<unsigned long long>(run.read), run.delivered, socket_threads, run.peak_kib, run.rss_kib);
    if (run.read < run.events + 1 || run.last_message.find(kDoneLabel) == std::string::npos) {
      std::fprintf(stderr, "events were lost: read %llu of %zu, last message \"%s\"\n",
                   static_cast<unsigned long long>(run.read), run.events + 1, run.last_message.c_str());
      ok = false;
    }
    if (socket_threads > 2) ok = false;
  }
  close(commands[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return ok ? 0 : 1;
}
