/*
 * Builds the machine for up and down: a temporary home holding a stub docker-compose, a fake
 * Docker daemon on a Unix socket and a fake compute platform, then points the opened cmd::World at
 * all three. SignInToComputePlatform writes the platform's namespace and user into that world's
 * store, with the secrets encrypted by the world's own secrets.
 */
#include "support/host_world.h"

#include <sys/stat.h>

#include <stdexcept>

#include "config/config.h"
#include "docker/catalogue.h"
#include "secret/encryption.h"
#include "support/world_support.h"

namespace test {

HostWorld::HostWorld(Ports ports) {
  const bool built_in = OnBuiltInPorts(ports);
  bin_dir_ = home_.path() + "/bin";
  mkdir(bin_dir_.c_str(), 0755);
  const std::string compose = bin_dir_ + "/docker-compose";
  // The stub only exits 0, so looking up and running docker-compose succeeds with no effect.
  WriteFile(compose, "#!/bin/sh\nexit 0\n");
  chmod(compose.c_str(), 0755);

  docker_ = fake::DockerDaemon::StartUnix(home_.path() + "/docker.sock");
  for (const auto& container : service::kEngine) docker_->AddImage(std::string(container.image));

  platform_ = std::make_unique<fake::ComputePlatform>(built_in ? kComputePlatformPort : 0);
  platform_->AddNamespace(kNamespacePointer, kNamespaceSecret);
  platform_->AddUser(kUserPointer, kUserSecret);
  // Each type zeroes a different field: cpu, then memory, then neither.
  platform_->SetComputeTypes(nlohmann::json::array({
      {{"pointer", "type-small"}, {"provider", "SELF"}, {"arch", "AMD64"}, {"cpu", 0}, {"memory", 8}},
      {{"pointer", "type-any"}, {"provider", "SELF"}, {"arch", "AMD64"}, {"cpu", 4}, {"memory", 0}},
      {{"pointer", "type-fixed"}, {"provider", "SELF"}, {"arch", "AMD64"}, {"cpu", 2}, {"memory", 4}},
  }));

  OpenWorld(world_, home_.path());
  // The same path that Environment() gives, so in-process commands and the built binary find the
  // same stub.
  world_.search_path = bin_dir_ + ":/usr/bin:/bin";
  world_.docker.docker_host = docker_->host();
  world_.endpoints.compute_api = platform_->url() + "/";
}

HostWorld::~HostWorld() = default;

std::map<std::string, std::string> HostWorld::Environment() const {
  return {{"HOME", home_.path()},
          {"PATH", bin_dir_ + ":/usr/bin:/bin"},
          {"DOCKER_HOST", docker_->host()},
          {"TERM", "xterm"}};
}

void HostWorld::SignInToComputePlatform() {
  auto ns_secret = world_.secrets.Encrypt(kNamespaceSecret);
  auto user_secret = world_.secrets.Encrypt(kUserSecret);
  // Both secrets must encrypt before the store is touched, so a failure writes neither.
  if (!ns_secret.ok() || !user_secret.ok()) throw std::runtime_error("encryption failed");
  auto written = world_.store.SetConfig({{config::kNamespacePointer, kNamespacePointer},
                                         {config::kNamespaceSecret, *ns_secret},
                                         {config::kUserPointer, kUserPointer},
                                         {config::kUserSecret, *user_secret}});
  if (!written.ok()) throw std::runtime_error(written.error());
}

}  // namespace test
