/*
 * Builds a test machine. It makes a bin directory in a temporary home and opens a world there
 * whose configuration store holds the stored secret, encrypted. It may also start the fake engine
 * on the product's ports or on free ones. With free ports, the world's endpoints point at the
 * engine, or at unused loopback URLs when nothing runs. With built-in ports, the world's endpoints
 * are left as OpenWorld set them. Environment, WriteHomeFile and AddProgram all work in that home
 * and bin directory.
 */
#include "support/engine_world.h"

#include <sys/stat.h>

#include <stdexcept>

#include "config/config.h"
#include "secret/encryption.h"
#include "support/world_support.h"

namespace test {

namespace {

// The product's engine ports.
constexpr int kEngineApiPort = 9103;
constexpr int kProxyPort = 80;

}  // namespace

EngineWorld::EngineWorld() : EngineWorld(Options{}) {}

EngineWorld::EngineWorld(Options options) {
  const bool built_in = OnBuiltInPorts(options.ports);
  bin_dir_ = home_.path() + "/bin";
  if (mkdir(bin_dir_.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + bin_dir_);

  // The world is opened first, because its secrets encrypt the value stored below.
  OpenWorld(world_, home_.path());
  world_.search_path = bin_dir_;
  auto stored = world_.secrets.Encrypt(options.stored_secret);
  if (!stored.ok()) throw std::runtime_error(stored.error());
  if (auto written = world_.store.SetConfig({{config::kSecret, *stored}}); !written.ok()) {
    throw std::runtime_error(written.error());
  }

  if (options.engine) {
    // proxy_port is -1 without a proxy, the product's port 80 on built-in ports, and otherwise 0.
    // The API port follows the same choice between 9103 and 0.
    engine_ = fake::Engine::Start({.api_port = built_in ? kEngineApiPort : 0,
                                   .proxy_port = !options.proxy ? -1
                                                 : built_in     ? kProxyPort
                                                                : 0,
                                   .secret = options.engine_secret,
                                   .event_pause = options.event_pause});
  }
  if (!built_in) {
    // Where nothing runs, the commands find nothing listening.
    world_.endpoints.engine.api_url = has_engine() ? engine_->api_url() : UnusedLoopbackUrl("http");
    world_.endpoints.engine.socket.url = has_engine() ? engine_->socket_url() : UnusedLoopbackUrl("ws") + "/realtime/";
    world_.endpoints.proxy.url = has_engine() && options.proxy ? engine_->proxy_url() : UnusedLoopbackUrl("http");
  }
}

EngineWorld::~EngineWorld() = default;

std::map<std::string, std::string> EngineWorld::Environment() const {
  // PATH holds only bin_dir, so the built binary finds nothing but the programs added with
  // AddProgram.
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
