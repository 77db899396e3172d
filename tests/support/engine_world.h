#pragma once
// A machine for the engine commands (run, projects, session): a home
// directory whose configuration holds the engine secret (encrypted, as `up`
// stores it), the fake engine with its proxy, and a directory of programs
// that is the whole search path.
//
//   test::EngineWorld machine;                  // engine up, secrets agree
//   machine.engine().AddProject("name: demo\nservices: ...");
//   run(Runtime{ctx, terminal, machine.world()}, options);   // in process
//
//   test::EngineWorld machine({.ports = test::Ports::kBuiltIn});
//   test::Run(test::TembraTestBinary(), {"projects"}, {.env = machine.Environment()});

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "cmd/world.h"
#include "fakes/engine.h"
#include "support/test_support.h"

namespace test {

class EngineWorld {
 public:
  /// The engine secret `up` would have stored.
  static constexpr char kSecret[] = "self.0f4c2a9e7b1d3c5e8a6f0b2d4c6e";

  struct Options {
    /// Start the fake engine (false: nothing listens where the engine
    /// would).
    bool engine = true;
    /// Run the engine's proxy.
    bool proxy = true;
    /// The secret the engine accepts.
    std::string engine_secret = kSecret;
    /// The secret the configuration holds, stored encrypted.
    std::string stored_secret = kSecret;
    /// A pause after each event the engine's model pushes.
    std::chrono::milliseconds event_pause{0};
    /// Free ports (commands in this process), or the product's 9103 and 80
    /// in a private network namespace (the built binary).
    Ports ports = Ports::kFree;
  };

  /// Makes the home directory and its configuration and starts the engine.
  /// Throws std::runtime_error when any of it fails (with kBuiltIn: not
  /// root).
  EngineWorld();
  explicit EngineWorld(Options options);
  ~EngineWorld();
  EngineWorld(const EngineWorld&) = delete;
  EngineWorld& operator=(const EngineWorld&) = delete;

  [[nodiscard]] const std::string& home() const { return home_.path(); }
  [[nodiscard]] std::string ConfigFile() const { return home_.path() + "/.korvan/config.yaml"; }
  /// The only directory on the search path.
  [[nodiscard]] const std::string& bin_dir() const { return bin_dir_; }
  /// The environment for running the built binary on this machine.
  [[nodiscard]] std::map<std::string, std::string> Environment() const;
  /// The world of a command run in this process: the engine's and the
  /// proxy's addresses, the home directory with its opened store, and the
  /// search path.
  [[nodiscard]] cmd::World& world() { return world_; }
  /// The machine's configuration store (the one world() holds).
  [[nodiscard]] config::Store& store() { return world_.store; }

  /// Writes `content` to `name` in the home directory; its path.
  std::string WriteHomeFile(const std::string& name, const std::string& content) const;
  /// Writes an executable program `name` into the search path; its path.
  std::string AddProgram(const std::string& name, const std::string& script) const;

  /// The fake engine; only when started.
  [[nodiscard]] fake::Engine& engine() { return *engine_; }
  [[nodiscard]] bool has_engine() const { return engine_ != nullptr; }

 private:
  TempDir home_;
  std::string bin_dir_;
  cmd::World world_;
  std::unique_ptr<fake::Engine> engine_;
};

}  // namespace test
