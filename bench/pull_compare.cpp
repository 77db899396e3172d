// The two ends of the pull comparison (bench/pull_compare.sh), as separate
// processes so that each one's CPU time and memory can be measured alone:
//
//   pull_compare serve SOCKET MEGABYTES
//       a fake Docker daemon on the Unix socket SOCKET whose image
//       tembra/bench:latest pulls as MEGABYTES MiB of progress messages for
//       eight layers, as a registry sends them; until SIGTERM or SIGINT.
//   pull_compare pull SOCKET
//       the tool's pull of that image: DockerService::PullImage with its
//       messages on a progress line on standard output, as `up` shows them.

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/progress.h"
#include "console/terminal.h"
#include "docker/docker.h"
#include "fakes/docker_daemon.h"
#include "progress_stream.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kLayers = 8;
constexpr char kImage[] = "tembra/bench:latest";

int Serve(const std::string& socket_path, std::size_t megabytes) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::vector<std::string> batches = bench::MakeProgressBatches(kLayers);
  fake::PullScript script;
  script.generator = [&batches, megabytes](const std::function<bool(std::string_view)>& write) {
    std::size_t sent = 0;
    for (std::size_t i = 0; sent < megabytes * kMiB; ++i) {
      const std::string& batch = batches[i % batches.size()];
      if (!write(batch)) return;
      sent += batch.size();
    }
    write(R"({"status":"Status: Downloaded newer image for tembra/bench:latest"})"
          "\r\n");
  };
  auto daemon = fake::DockerDaemon::StartUnix(socket_path);
  // Clients that name the registry ask for docker.io/tembra/bench.
  daemon->AddImage(kImage, script);
  daemon->AddImage(std::string("docker.io/") + kImage, script);
  std::printf("serving %s\n", daemon->host().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  return 0;
}

int Pull(const std::string& socket_path) {
  // The service looks for Docker Compose on the search path: a stub will do.
  char bin[] = "/tmp/pull_compare.XXXXXX";
  if (mkdtemp(bin) == nullptr) return 1;
  const std::string compose = std::string(bin) + "/docker-compose";
  if (FILE* f = std::fopen(compose.c_str(), "w")) {
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
  }
  chmod(compose.c_str(), 0755);
  service::DockerOptions options;
  options.docker_host = "unix://" + socket_path;
  auto docker = service::MakeDockerService(core::Context::Background(), options, bin);
  unlink(compose.c_str());
  rmdir(bin);
  if (!docker.ok()) {
    std::fprintf(stderr, "cannot connect to the daemon: %s\n", docker.error().c_str());
    return 1;
  }
  console::Terminal terminal(std::cout, std::cerr, {.color = isatty(STDOUT_FILENO) == 1, .out_fd = STDOUT_FILENO});
  auto progress = console::NewProgress("Download", terminal);
  progress->Start();
  const core::Status status = docker->PullImage(core::Context::Background(), kImage,
                                                [&](std::string_view message) { progress->SetMessage(message); });
  if (status.ok()) {
    progress->Ok();
  } else {
    progress->Failed();
  }
  progress->End();
  if (!status.ok()) {
    std::fprintf(stderr, "pull failed: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return Serve(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "pull" && argc == 3) return Pull(argv[2]);
  std::fprintf(stderr, "usage: pull_compare serve SOCKET MEGABYTES | pull_compare pull SOCKET\n");
  return 2;
}
