/*
 * Reports whether Docker Compose is installed, trying the standalone docker-compose first and then
 * the docker compose subcommand.
 */
#include "docker/compose.h"

namespace service {

bool HasDockerCompose(std::string_view search_path) {
  if (!FindExecutable("docker-compose", search_path).empty()) return true;
  const std::string docker = FindExecutable("docker", search_path);
  if (docker.empty()) return false;
  return RunQuietly(docker, {"compose", "--version"}) == 0;
}

}  // namespace service
