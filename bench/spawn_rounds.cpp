// Start-up times of several commands measured in interleaved rounds: each
// round runs every command once, in turn, so that a change in the machine's
// load during the measurement weighs on all of them alike (hyperfine runs
// one command's runs after the other's, and on a shared virtual machine the
// drift between them is as large as the differences looked for).
//
//   spawn_rounds <rounds> <command> [args...] [:: <command> [args...]]...
//
// Standard output of the commands goes to /dev/null. Prints, per command,
// the median and 10th percentile of the wall time from spawn to exit, the
// median CPU time (user + system, from wait4), and the median's ratio to
// the first command's. A benchmark to run by hand (bench/startup.sh).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWarmupRounds = 20;
// Between commands on the command line ("--" is a word the commands take).
constexpr char kSeparator[] = "::";

struct Sample {
  double wall_ms;
  double cpu_ms;
};

double Milliseconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double At(std::vector<double> values, double quantile) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(quantile * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_rounds <rounds> <command> [args...] [:: <command> [args...]]...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  if (rounds <= 0) {
    std::fprintf(stderr, "spawn_rounds: rounds must be a positive number\n");
    return 2;
  }
  std::vector<std::vector<char*>> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == kSeparator) {
      commands.emplace_back();
      continue;
    }
    commands.back().push_back(argv[i]);
  }
  for (auto& command : commands) {
    if (command.empty()) {
      std::fprintf(stderr, "spawn_rounds: an empty command\n");
      return 2;
    }
    command.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::vector<Sample>> samples(commands.size());
  for (int round = -kWarmupRounds; round < rounds; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const auto start = std::chrono::steady_clock::now();
      pid_t pid = 0;
      if (const int error = posix_spawn(&pid, commands[c][0], &actions, nullptr, commands[c].data(), environ);
          error != 0) {
        std::fprintf(stderr, "spawn_rounds: %s: cannot start it (error %d)\n", commands[c][0], error);
        return 1;
      }
      int status = 0;
      rusage usage{};
      if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("spawn_rounds: wait4");
        return 1;
      }
      const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "spawn_rounds: %s did not exit with 0\n", commands[c][0]);
        return 1;
      }
      if (round >= 0) samples[c].push_back({wall.count(), Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime)});
    }
  }
  posix_spawn_file_actions_destroy(&actions);

  double first_median = 0;
  std::printf("%-40s %12s %10s %10s %12s\n", "command", "median (ms)", "p10 (ms)", "x first", "cpu (ms)");
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Sample& s : samples[c]) {
      wall.push_back(s.wall_ms);
      cpu.push_back(s.cpu_ms);
    }
    const double median = At(wall, 0.5);
    if (c == 0) first_median = median;
    std::string name;
    for (std::size_t i = 0; commands[c][i] != nullptr; ++i) {
      if (i > 0) name += ' ';
      name += i == 0 ? std::string(commands[c][0]).substr(std::string(commands[c][0]).rfind('/') + 1) : commands[c][i];
    }
    std::printf("%-40s %12.3f %10.3f %10.2f %12.3f\n", name.c_str(), median, At(wall, 0.1), median / first_median,
                At(cpu, 0.5));
  }
  return 0;
}
