#pragma once
// Finding and running programs for the Docker Compose presence check.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

/// The first regular, executable file called `name` in the directories of
/// `search_path` (":"-separated); empty when there is none. Empty and
/// relative directories are skipped, so nothing is ever found in whatever the
/// current directory happens to be.
[[nodiscard]] std::string FindExecutable(std::string_view name, std::string_view search_path);

/// Runs `program` (a path) with `args`, without a shell, with standard
/// input, output and error on /dev/null, and waits for it. The exit status;
/// nullopt when it could not be started or did not exit normally.
[[nodiscard]] std::optional<int> RunQuietly(const std::string& program, const std::vector<std::string>& args);

/// Whether Docker Compose is installed: "docker-compose" on `search_path`,
/// or else "docker compose --version" from `search_path` exits with 0.
[[nodiscard]] bool HasDockerCompose(std::string_view search_path);

}  // namespace service
