/*
 * Builds the flow test machine: a temporary home whose configuration is opened into a cmd::World,
 * and a fake flow platform that the world is pointed at. The platform is seeded with two users and
 * three flows, one of them private to kUserId. Break then layers handlers or flows over that seed
 * so that flow fetches fail in a chosen way.
 */
#include "support/flow_world.h"

#include <stdexcept>

#include "config/config.h"
#include "support/world_support.h"

namespace test {

FlowWorld::FlowWorld(Ports ports) {
  const bool built_in = OnBuiltInPorts(ports);
  OpenWorld(world_, home_.path());
  // Port 0 asks for a free port; otherwise the fake takes the platform port of the test settings.
  platform_ = std::make_unique<fake::FlowPlatform>(built_in ? kFlowPlatformPort : 0);
  world_.endpoints.flow_api = platform_->url() + "/";

  platform_->AddUser(
      {.id = kUserId, .name_space = kNamespace, .email = kEmail, .password = kPassword, .token = kToken});
  platform_->AddUser(
      {.id = kDefaultUserId, .name_space = "tembra", .email = kDefaultEmail, .password = kDefaultPassword});
  platform_->AddPublicFlow(fake::FlowPlatform::MakeFlow({
      .id = "demo",
      .name = "Demo",
      .description = "A demo flow",
      .template_text = kDemoTemplate,
      .variables = {{"PORT", {{"label", "Port"}, {"hint", "Port to listen on"}, {"value", 80}}},
                    {"HOST", {{"label", "Host"}, {"hint", "Host name"}, {"value", "localhost"}}}},
      .tags = {"demo"},
  }));
  platform_->AddPublicFlow(fake::FlowPlatform::MakeFlow({
      .id = "tembra@bob@web",
      .name = "Web",
      .description = "A web server",
      .template_text = "web: ${PROJECT_NAME}\n",
  }));
  platform_->AddPrivateFlow(fake::FlowPlatform::MakeFlow({
      .id = "u1@demo",
      .name = "My Demo",
      .description = "Ann's own demo",
      .template_text = kOwnDemoTemplate,
      .variables = {{"PORT", {{"label", "Port"}, {"hint", "Port to listen on"}, {"value", "8080"}}}},
      .user_id = kUserId,
  }));
}

FlowWorld::~FlowWorld() = default;

void FlowWorld::Break(FlowFault fault) {
  auto answer = [this](std::string body) {
    // Both routes get the same canned body, so a flow fetch along either one sees it.
    for (const char* route : {"/flows/(.*)/", "/_/flows/(.*)/"}) {
      platform_->Handle("GET", route, [body](const fake::HttpRequest&, fake::ResponseWriter& w) { w.Send(200, body); });
    }
  };
  switch (fault) {
    case FlowFault::kDown:
      platform_->SetDown(true);
      return;
    case FlowFault::kSlow:
      platform_->SetDelay(std::chrono::seconds(30));
      return;
    case FlowFault::kVariablesObject:
      for (const char* id : {"demo", "u1@demo"}) {
        // An id starting with u picks the private u1@demo, owned by kUserId; demo stays public and
        // has no owner.
        auto flow = fake::FlowPlatform::MakeFlow({.id = id, .name = "Demo", .user_id = id[0] == 'u' ? kUserId : ""});
        flow["variables"] = {{"PORT", {{"value", 80}}}};
        if (id[0] == 'u') {
          platform_->AddPrivateFlow(flow);
        } else {
          platform_->AddPublicFlow(flow);
        }
      }
      return;
    case FlowFault::kEmptyBody:
      answer("");
      return;
    case FlowFault::kHugeBody:
      // 32 << 20 is 33,554,432 bytes (32 MiB); the extra 1024 puts the body just past that size.
      answer(std::string((std::size_t{32} << 20) + 1024, ' '));
      return;
  }
}

std::map<std::string, std::string> FlowWorld::Environment() const {
  // PATH is fixed rather than inherited, and HOME points into the temporary home.
  return {{"HOME", home_.path()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm"}};
}

}  // namespace test
