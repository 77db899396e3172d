/*
 * Builds a throwaway machine for engine tests inside this process. It enters a private network
 * namespace and makes a bin directory under a temporary home. It points HOME and PATH at them and
 * writes the configuration there, with the stored secret encrypted. It can then start the fake
 * engine on ports 9103 and 80. The destructor stops the engine before it puts HOME and PATH back,
 * and it unsets either one that was unset before.
 */
#include "fakes/engine_world.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "config/config.h"
#include "secret/encryption.h"

namespace test {

EngineWorld::EngineWorld() : EngineWorld(Options{}) {}

EngineWorld::EngineWorld(Options options) {
  if (!EnterPrivateNetwork()) throw std::runtime_error("a private network namespace needs root");
  bin_dir_ = home_.path() + "/bin";
  if (mkdir(bin_dir_.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + bin_dir_);

  // Only variables that were set are saved; the destructor unsets the rest instead of restoring
  // them as empty strings.
  for (const char* name : {"HOME", "PATH"}) {
    const char* value = getenv(name);
    if (value != nullptr) saved_env_[name] = value;
  }
  setenv("HOME", home_.path().c_str(), 1);
  setenv("PATH", bin_dir_.c_str(), 1);
  if (auto loaded = config::InitConfigAt(home_.path()); !loaded.ok()) throw std::runtime_error(loaded.error());
  // The two secrets are separate options, so a test can make the stored one disagree with the one
  // the engine accepts.
  auto stored = secret::EncryptStored(options.stored_secret);
  if (!stored.ok()) throw std::runtime_error(stored.error());
  if (auto written = config::SetConfig({{config::kSecret, *stored}}); !written.ok()) {
    throw std::runtime_error(written.error());
  }

  if (options.engine) {
    engine_ = fake::Engine::Start({.api_port = 9103,
                                   .proxy_port = options.proxy ? 80 : -1,
                                   .secret = options.engine_secret,
                                   .event_pause = options.event_pause});
  }
}

EngineWorld::~EngineWorld() {
  engine_.reset();
  for (const char* name : {"HOME", "PATH"}) {
    const auto saved = saved_env_.find(name);
    if (saved == saved_env_.end()) {
      unsetenv(name);
    } else {
      setenv(name, saved->second.c_str(), 1);
    }
  }
}

std::map<std::string, std::string> EngineWorld::Environment() const {
  return {{"HOME", home_.path()}, {"PATH", bin_dir_}, {"TERM", "xterm"}};
}

std::string EngineWorld::WriteHomeFile(const std::string& name, const std::string& content) const {
  const std::string path = home_.path() + "/" + name;
  WriteFile(path, content);
  return path;
}

std::string EngineWorld::AddProgram(const std::string& name, const std::string& script) const {
  const std::string path = bin_dir_ + "/" + name;
  WriteFile(path, script);
  if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
  return path;
}

}  // namespace test
