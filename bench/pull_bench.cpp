// Feeds a long image-pull progress stream from the fake Docker daemon over a
// Unix socket through DockerService::PullImage and reports throughput and
// memory. Memory must not grow with the stream: the peak after a short pull
// and after a long one should be about the same.
//
//   pull_bench [megabytes=512] [layers=8]

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "console/progress.h"
#include "docker/docker.h"
#include "fakes/docker_daemon.h"
#include "progress_stream.h"
#include "support/test_support.h"

namespace {

// Runs two pulls of one scripted image from an in-process fake Docker daemon, a 16 MiB warm-up and
// then the requested size, and prints the second pull's throughput and the peak resident memory
// after each. Pull registers a generator that replays the prebuilt progress batches up to a byte
// limit, then runs DockerService::PullImage with every message fed to a started progress line that
// writes into a discarding stream. main builds the daemon, the service and the batches once and
// reuses them for both pulls.
constexpr std::size_t kMiB = 1024 * 1024;

// Kibibytes of a /proc/self/status field ("VmHWM", "VmRSS").
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Discards all output while reporting success: overflow returns the character rather than EOF and
// xsputn claims all n bytes, so the stream never fails and the progress line still does its
// formatting work.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Run {
  double seconds = 0;
  std::size_t bytes = 0;
  std::string error;
  std::string message;
};

Run Pull(fake::DockerDaemon& daemon, const service::DockerService& docker, const std::vector<std::string>& batches,
         std::size_t megabytes) {
  // Held by the generator and read here after PullImage returns, so the caller learns how many
  // bytes were actually written.
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  fake::PullScript script;
  script.generator = [&batches, megabytes, sent](const std::function<bool(std::string_view)>& write) {
    const std::size_t limit = megabytes * kMiB;
    // Only whole batches are counted and the limit is checked before each write, so the total
    // overshoots by less than one batch; with batches of at least 65,536 bytes, 16 MiB (16,777,216
    // bytes) takes at most 256 writes.
    for (std::size_t i = 0; *sent < limit; ++i) {
      const std::string& batch = batches[i % batches.size()];
      // A false return from write ends the stream early, leaving sent at the bytes written so far.
      if (!write(batch)) return;
      *sent += batch.size();
    }
  };
  daemon.AddImage("tembra/bench:latest", script);

  NullBuffer null_buffer;
  std::ostream null_stream(&null_buffer);
  console::Terminal terminal(null_stream, null_stream, {});
  auto progress = console::NewProgress("Bench", terminal);
  progress->Start();
  const auto start = std::chrono::steady_clock::now();
  // The timed span covers only PullImage, including every SetMessage call made from its callback.
  core::Status status = docker.PullImage(core::Context::Background(), "tembra/bench:latest",
                                         [&](std::string_view message) { progress->SetMessage(message); });
  const auto end = std::chrono::steady_clock::now();
  progress->Ok();
  progress->End();

  Run run;
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.bytes = *sent;
  run.error = status.error();
  run.message = progress->Message();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const int layers = argc > 2 ? std::atoi(argv[2]) : 8;

  test::TempDir dir;
  const std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  test::WriteFile(bin + "/docker-compose", "#!/bin/sh\nexit 0\n");
  chmod((bin + "/docker-compose").c_str(), 0755);

  auto daemon = fake::DockerDaemon::StartUnix(dir / "docker.sock");
  service::DockerOptions options;
  options.docker_host = daemon->host();
  auto docker = service::MakeDockerService(core::Context::Background(), options, bin);
  if (!docker.ok()) {
    std::fprintf(stderr, "cannot connect to the fake daemon: %s\n", docker.error().c_str());
    return 1;
  }
  const std::vector<std::string> batches = bench::MakeProgressBatches(layers);

  const Run warmup = Pull(*daemon, *docker, batches, 16);
  // VmHWM only rises, so the difference from the later reading is what the long pull added beyond
  // the warm-up's peak.
  const long peak_after_warmup = StatusKiB("VmHWM");
  const Run run = Pull(*daemon, *docker, batches, megabytes);
  const long peak_after_run = StatusKiB("VmHWM");

  for (const Run* r : {&warmup, &run}) {
    if (!r->error.empty()) {
      std::fprintf(stderr, "pull failed: %s\n", r->error.c_str());
      return 1;
    }
  }
  // Throughput uses the bytes actually sent, which can exceed the requested megabytes by part of a
  // batch.
  const double mb = static_cast<double>(run.bytes) / kMiB;
  std::printf("progress JSON: %.0f MiB in %.2f s = %.1f MiB/s (%zu layers)\n", mb, run.seconds, mb / run.seconds,
              static_cast<std::size_t>(layers));
  std::printf("peak resident memory: %ld KiB after a 16 MiB pull, %ld KiB after the %.0f MiB pull (%+ld KiB)\n",
              peak_after_warmup, peak_after_run, mb, peak_after_run - peak_after_warmup);
  std::printf("last progress message: %s\n", run.message.c_str());
  return 0;
}
