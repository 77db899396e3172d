/*
 * Tests the engine table: compile-time checks that start-position validation accepts a permutation
 * and rejects bad positions, the start and stop orders by name, that each row's definition
 * function copies its name, service and image, and that extensions match as substrings.
 */
#include "docker/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service {
namespace {

// An empty slot is shown as "?", so a start position without a container shows up in the compared
// list instead of being dereferenced.
std::vector<std::string> Names(const std::array<const EngineContainer*, kEngine.size()>& order) {
  std::vector<std::string> names;
  for (const EngineContainer* container : order) names.emplace_back(container != nullptr ? container->name : "?");
  return names;
}

// The check the catalogue's start positions pass at compile time refuses a
// position taken twice, one past the end and a negative one.
constexpr EngineContainer Positioned(int position) {
  // Only the start position differs between these rows; every other field is a placeholder.
  return {"L", "", "n", "s", "i", std::chrono::seconds(1), std::chrono::seconds(1), position, RedisDefinition};
}
// Positions out of table order are accepted as long as together they cover 0 to N - 1.
static_assert(StartPositionsAreAnOrder(std::array{Positioned(1), Positioned(0), Positioned(2)}));
static_assert(!StartPositionsAreAnOrder(std::array{Positioned(0), Positioned(0), Positioned(2)}));
static_assert(!StartPositionsAreAnOrder(std::array{Positioned(0), Positioned(1), Positioned(3)}));
static_assert(!StartPositionsAreAnOrder(std::array{Positioned(-1), Positioned(1), Positioned(2)}));

TEST(EngineTableTest, StartAndStopOrders) {
  EXPECT_EQ(Names(StartOrder()),
            (std::vector<std::string>{"tembra-redis", "tembra-syslog", "tembra-api", "tembra-storage", "tembra-sync",
                                      "tembra-orchestrator", "tembra-proxy"}));
  EXPECT_EQ(Names(StopOrder()),
            (std::vector<std::string>{"tembra-proxy", "tembra-orchestrator", "tembra-sync", "tembra-storage",
                                      "tembra-api", "tembra-syslog", "tembra-redis"}));
}

TEST(EngineTableTest, DefinitionsCarryTheRowsNameServiceAndImage) {
  // Only volume, secret and socket are set; HTTPS stays off and the extension list stays empty.
  const EngineSettings settings{.volume = "/v", .secret = "s", .docker_socket = "/var/run/docker.sock"};
  for (const EngineContainer& container : kEngine) {
    const ContainerDefinition definition = container.define(container, settings);
    EXPECT_EQ(definition.name, container.name);
    EXPECT_EQ(definition.service, container.service);
    EXPECT_EQ(definition.image, container.image);
  }
}

TEST(EngineTableTest, ExtensionsCountWhereverTheirNameOccurs) {
  EXPECT_TRUE(HasExtension("noproxy", "proxy"));
  EXPECT_FALSE(HasExtension("storage", "proxy"));
  int chosen = 0;
  // With "storage", the three rows without an extension count along with the storage row.
  for (const EngineContainer& container : kEngine) chosen += IsChosen(container, "storage") ? 1 : 0;
  EXPECT_EQ(chosen, 4) << "redis, syslog, api and storage";
}

}  // namespace
}  // namespace service
