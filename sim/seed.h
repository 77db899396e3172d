#pragma once
// The seed of the simulated world: what the two platforms hold when the
// simulator starts. A seed file is one JSON object:
//
//   {
//     "flow_platform":    { what fake::FlowPlatform::Load reads: namespaces,
//                           users, public_flows, private_flows },
//     "compute_platform": { what fake::ComputePlatform::Load reads:
//                           namespaces, users, compute_types, units }
//   }
//
// The first namespace and the first user of the compute platform are the
// compute platform identity a user keeps in the tool's configuration.

#include <string>
#include <string_view>

#include "core/status.h"
#include "fakes/compute_platform.h"
#include "fakes/flow_platform.h"

namespace sim {

/// sim/seed.json, built into the program (NUL-terminated text).
extern const unsigned char kDefaultSeed[];
/// kDefaultSeed as text.
[[nodiscard]] std::string_view DefaultSeed();

/// The compute platform scopes of the user of the simulated world.
struct Identity {
  std::string namespace_pointer;
  std::string namespace_secret;
  std::string user_pointer;
  std::string user_secret;
};

/// A seed that was read and checked.
struct Seed {
  std::string flow_platform;     // the JSON text for FlowPlatform::Load
  std::string compute_platform;  // the JSON text for ComputePlatform::Load
  Identity identity;             // empty when the seed names no scopes
};

/// Reads a seed document. Fails with a message naming what is wrong when it
/// is not a JSON object with only the two members above, each an object.
[[nodiscard]] core::Result<Seed> ParseSeed(std::string_view document);

/// Loads `seed` into the platforms; the first failure is returned.
[[nodiscard]] core::Status LoadSeed(const Seed& seed, fake::FlowPlatform& flows, fake::ComputePlatform& compute);

/// The identity as the lines of the tool's configuration file that hold it
/// (keys korvan-namespace-pointer, -secret, korvan-user-pointer, -secret).
[[nodiscard]] std::string IdentityConfigLines(const Identity& identity);

}  // namespace sim
