/*
 * Fills a World from build constants and `environment`; engine, proxy, secrets and store keep
 * their member defaults.
 */
#include "cmd/world.h"

#include <filesystem>
#include <system_error>

#include "core/build_config.h"

namespace cmd {

World ProductWorld(const core::Environment& environment) {
  World world;
  world.endpoints.flow_api = build::kFlowApiUrl;
  world.endpoints.compute_api = build::kComputeApiUrl;
  world.endpoints.update.host = build::kUpdateHost;
  world.endpoints.update.ca_file = build::kUpdateCaFile;
  world.home = config::HomeDir(environment.home);
  world.search_path = environment.path.value_or("");
  // The non-throwing overload is used: if the current directory cannot be read, working_dir is
  // cleared and means unknown.
  std::error_code error;
  world.working_dir = std::filesystem::current_path(error).string();
  if (error) world.working_dir.clear();
  world.docker.docker_host = environment.docker_host;
  return world;
}

}  // namespace cmd
