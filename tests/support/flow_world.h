#pragma once
// A machine for the flow commands (login, logout, search, inspect,
// compose): a home directory with the configuration, and the fake flow
// platform, seeded with two users and a few flows.

#include <map>
#include <memory>
#include <string>

#include "cmd/world.h"
#include "fakes/flow_platform.h"
#include "support/test_support.h"

namespace test {

/// Ways in which reading a flow from the platform can go wrong.
enum class FlowFault {
  kDown,             // every connection closed without an answer
  kSlow,             // every answer waits 30 s
  kVariablesObject,  // the flows carry "variables" as an object, not as text
  kEmptyBody,        // a flow is answered with 200 and no body
  kHugeBody,         // a flow is answered with 200 and a body over 32 MiB
};

class FlowWorld {
 public:
  /// Makes a home directory, opens its configuration and starts the
  /// platform: on a free port, or (kBuiltIn) at the test build's address
  /// in a private network namespace, for the built binary. Throws
  /// std::runtime_error when it cannot (kBuiltIn needs root).
  explicit FlowWorld(Ports ports = Ports::kFree);
  ~FlowWorld();
  FlowWorld(const FlowWorld&) = delete;
  FlowWorld& operator=(const FlowWorld&) = delete;

  [[nodiscard]] const std::string& home() const { return home_.path(); }
  [[nodiscard]] std::string ConfigDir() const { return home_.path() + "/.korvan"; }
  [[nodiscard]] std::string ConfigFile() const { return ConfigDir() + "/config.yaml"; }
  /// Where compose saves by default.
  [[nodiscard]] std::string FlowsDir() const { return ConfigDir() + "/flows"; }
  /// The environment for running the built binary against this machine.
  [[nodiscard]] std::map<std::string, std::string> Environment() const;
  /// The world of a command run in this process: the platform's address and
  /// the home directory with its opened store.
  [[nodiscard]] cmd::World& world() { return world_; }
  /// The machine's configuration store (the one world() holds).
  [[nodiscard]] config::Store& store() { return world_.store; }

  fake::FlowPlatform& platform() { return *platform_; }
  /// Makes fetching a flow (public or private) fail in the way of `fault`.
  void Break(FlowFault fault);

  // Ann, user u1 of the namespace acme: her own flow u1@demo (named
  // "My Demo", PORT with default 8080).
  static constexpr char kNamespace[] = "acme";
  static constexpr char kUserId[] = "u1";
  static constexpr char kEmail[] = "ann@example.com";
  static constexpr char kPassword[] = "Sesame-42";
  static constexpr char kToken[] = "tok-u1";
  // Bob, user bob of the default namespace tembra.
  static constexpr char kDefaultUserId[] = "bob";
  static constexpr char kDefaultEmail[] = "bob@example.com";
  static constexpr char kDefaultPassword[] = "pw-bob";
  // Public flows: "demo" (named "Demo": PORT with default 80 and HOST with
  // default localhost) and "tembra@bob@web" (named "Web", no variables).
  static constexpr char kDemoTemplate[] = "project: ${PROJECT_NAME}\nport: ${PORT}\nhost: ${HOST}\n";
  static constexpr char kOwnDemoTemplate[] = "project: ${PROJECT_NAME}\nport: ${PORT}\n";

 private:
  TempDir home_;
  cmd::World world_;
  std::unique_ptr<fake::FlowPlatform> platform_;
};

}  // namespace test
