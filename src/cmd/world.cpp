#include "cmd/world.h"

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
  world.docker.docker_host = environment.docker_host;
  return world;
}

}  // namespace cmd
