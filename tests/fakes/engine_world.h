#pragma once
// A machine for the engine commands (run, projects, session): a private
// network namespace, a home directory whose configuration holds the engine
// secret (encrypted, as `up` stores it), the fake engine with its proxy on
// the product's ports (9103 and 80), and a directory of programs that is the
// whole search path.
//
//   test::EngineWorld world;                    // engine up, secrets agree
//   world.engine().AddProject("name: demo\nservices: ...");
//   test::Run(test::TembraTestBinary(), {"projects"}, {.env = world.Environment()});

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "fakes/engine.h"
#include "test_support.h"

namespace test {

class EngineWorld {
 public:
  /// The engine secret `up` would have stored.
  static constexpr char kSecret[] = "self.0f4c2a9e7b1d3c5e8a6f0b2d4c6e";

  struct Options {
    /// Start the fake engine (false: nothing listens on 9103 or 80).
    bool engine = true;
    /// Run the engine's proxy on port 80.
    bool proxy = true;
    /// The secret the engine accepts.
    std::string engine_secret = kSecret;
    /// The secret the configuration holds, stored encrypted.
    std::string stored_secret = kSecret;
    /// A pause after each event the engine's model pushes.
    std::chrono::milliseconds event_pause{0};
  };

  /// Enters a new private network namespace (the calling process must not
  /// have started threads that need the old one), sets HOME and PATH of this
  /// process, loads the configuration from the new home and starts the
  /// engine. Throws std::runtime_error when any of it fails (not root).
  EngineWorld();
  explicit EngineWorld(Options options);
  /// Stops the engine and gives HOME and PATH back their earlier values.
  ~EngineWorld();
  EngineWorld(const EngineWorld&) = delete;
  EngineWorld& operator=(const EngineWorld&) = delete;

  [[nodiscard]] const std::string& home() const { return home_.path(); }
  [[nodiscard]] std::string ConfigFile() const { return home_.path() + "/.korvan/config.yaml"; }
  /// The only directory on PATH.
  [[nodiscard]] const std::string& bin_dir() const { return bin_dir_; }
  /// The environment for running the built binary on this machine.
  [[nodiscard]] std::map<std::string, std::string> Environment() const;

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
  std::map<std::string, std::string> saved_env_;
  std::unique_ptr<fake::Engine> engine_;
};

}  // namespace test
