// The built binary brings the engine up on a real Docker daemon (Debian's,
// started by the test in namespaces of its own), runs a flow on it, opens a
// session through the engine's published proxy port, and takes it down
// again: what the fake daemon cannot show. The daemon accepts the container
// definitions, their health checks really turn healthy, the published ports
// answer, and `down` leaves no container and no container mount behind;
// stopping the daemon leaves no process and no mount.
//
// The engine images are built offline by tests/real_docker/engine_images.sh
// and served by a local registry, the daemon's mirror. The daemon speaks API
// 1.41; a translator in front of its socket gives the tool the 1.44 it
// requires. Skipped only where this machine cannot run a daemon.

#include "real_docker/real_docker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(RealDockerTest, UpRunSessionDownOnARealDaemon) {
  if (const std::string missing = test::RealDocker::Missing(); !missing.empty()) {
    GTEST_SKIP() << "no real Docker daemon on this machine: " << missing;
  }
  // Ports 9103 and 80 are the tool's: the daemon, the registry, the engine's
  // published ports and the tool share a network namespace of their own.
  if (!test::EnterPrivateNetwork()) GTEST_SKIP() << test::kPrivateNetworkNeedsRoot;
  test::TempDir dir;
  test::RealDocker docker(dir.path());
  if (const auto started = docker.Start(); !started.ok()) {
    if (docker.daemon_failed()) GTEST_SKIP() << "this machine cannot run a Docker daemon: " << started.error();
    FAIL() << started.error();
  }

  const auto images_start = std::chrono::steady_clock::now();
  mkdir((dir / "images").c_str(), 0755);
  const test::RunResult images = test::Run(
      "/bin/sh",
      {TEMBRA_ENGINE_IMAGES_SCRIPT, dir / "images", test::SimBinary(), TEMBRA_UDP_NC_BINARY,
       test::RealDocker::registry()},
      {.env = {
           {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"DOCKER_HOST", docker.daemon_host()}, {"HOME", dir.path()}}});
  ASSERT_EQ(images.exit_code, 0) << images.out << images.err;
  std::cout << "engine images built and pushed in " << Seconds(images_start) << " s\n";

  // The tool's machine: a home, and Docker Compose on the search path (the
  // tool only checks that it is there).
  const std::string home = dir / "home";
  const std::string bin = dir / "bin";
  mkdir(home.c_str(), 0755);
  mkdir(bin.c_str(), 0755);
  test::WriteFile(bin + "/docker-compose", "#!/bin/sh\nexit 0\n");
  chmod((bin + "/docker-compose").c_str(), 0755);
  const test::ProgramOptions tool{
      .env = {{"HOME", home}, {"PATH", bin + ":/usr/bin:/bin"}, {"DOCKER_HOST", docker.host()}, {"TERM", "xterm"}}};

  const auto up_start = std::chrono::steady_clock::now();
  const test::RunResult up = test::Run(test::TembraTestBinary(), {"up", "--compute-unit", "IGNORE"}, tool);
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err << docker.Docker({"ps", "-a"}).out;
  std::cout << "up took " << Seconds(up_start) << " s\n";
  const test::RunResult running = docker.Docker({"ps", "--format", "{{.Names}} {{.Status}}"});
  const auto containers = Lines(running.out);
  ASSERT_EQ(containers.size(), 7u) << running.out << running.err;
  for (const auto& line : containers) EXPECT_NE(line.find("(healthy)"), std::string::npos) << line;
  // Their file systems are mounts of the daemon, which `down` must take away.
  EXPECT_FALSE(docker.NewMounts().empty());

  // The engine in its container, through the published port 9103 and the
  // realtime socket.
  const std::string flow = dir / "demo.yaml";
  test::WriteFile(flow,
                  "name: demo\nservices:\n  notebook:\n    image: jupyter/base:1\n    environment:\n"
                  "      TMB_PROXY_EXPOSE: \"8888\"\n");
  const test::RunResult run = test::Run(test::TembraTestBinary(), {"run", flow}, tool);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("demo-notebook-1"), std::string::npos) << run.out;

  // The proxy container relays its published port 80 to the engine's proxy.
  const test::RunResult session = test::Run(test::TembraTestBinary(), {"session", "--no-open", "demo"}, tool);
  ASSERT_EQ(session.exit_code, 0) << session.out << session.err;
  std::smatch url;
  ASSERT_TRUE(std::regex_search(session.out, url, std::regex(R"(http://localhost(/redirect/[^\s\x1b]+))")))
      << session.out;
  const std::string page = test::HttpGet(80, url[1].str());
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(page.find("demo-notebook-1"), std::string::npos) << page;

  const auto down_start = std::chrono::steady_clock::now();
  const test::RunResult down = test::Run(test::TembraTestBinary(), {"down"}, tool);
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;
  std::cout << "down took " << Seconds(down_start) << " s\n";
  const test::RunResult left = docker.Docker({"ps", "-a", "--format", "{{.Names}}"});
  EXPECT_EQ(left.exit_code, 0) << left.err;
  EXPECT_EQ(left.out, "");
  // The engine network stays for the next `up`, as the tool intends.
  const test::RunResult networks = docker.Docker({"network", "ls", "--format", "{{.Name}}"});
  EXPECT_EQ(Lines(networks.out), (std::vector<std::string>{"bridge", "host", "none", "tembra-network"}))
      << networks.out << networks.err;
  EXPECT_EQ(Joined(docker.NewMounts()), "");

  const auto stop_start = std::chrono::steady_clock::now();
  const auto stopped = docker.Stop();
  EXPECT_TRUE(stopped.ok()) << stopped.error();
  std::cout << "the daemon stopped in " << Seconds(stop_start) << " s\n";
  EXPECT_EQ(Joined(test::RealDocker::ProcessesNaming(dir.path())), "");
  std::string mounts = test::ReadFile("/proc/self/mounts");
  EXPECT_EQ(mounts.find(dir.path()), std::string::npos) << mounts;
}

}  // namespace
