#pragma once
// The records the engine API answers with: projects and containers.
//
// Decoding rules, for every record: unknown members are ignored; a missing or
// null member leaves its field empty or zero (a null list or map is empty); a
// member of the wrong type fails the whole decoding.

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace service {

/// The container state words the tool recognises; the engine may send
/// others, which mean "unknown".
inline constexpr char kStatusCreated[] = "created";
inline constexpr char kStatusRunning[] = "running";
inline constexpr char kStatusPaused[] = "paused";
inline constexpr char kStatusDead[] = "dead";
inline constexpr char kStatusDestroyed[] = "destroyed";

/// One service of a project ("image", "scale").
struct ProjectService {
  std::string Image;
  std::uint64_t Scale = 0;
};

/// One container as listed inside a project ("id", "name", "status", "date").
struct ProjectContainer {
  /// What GetContainer takes.
  std::string ID;
  std::string Name;
  /// A state word (see kStatusCreated ...).
  std::string Status;
  std::int64_t Date = 0;
};

/// A link between services ("source", "destination"); carried, not read.
struct ProjectEdge {
  std::string Source;
  std::string Destination;
};

/// One project on the engine.
struct Project {
  /// Start, stop and terminate address the project by it.
  std::string Name;
  std::int64_t Date = 0;
  /// By service name.
  std::map<std::string, ProjectService> Services;
  /// In the engine's order.
  std::vector<ProjectContainer> Containers;
  std::vector<ProjectEdge> Edges;
  std::string Template;
  /// Carried, not read: each value is the compact JSON text of the value
  /// the engine sent ("\"x\"", "3", "{...}").
  std::map<std::string, std::string> Variables;
  std::string Compose;
};

struct ContainerCommand {
  std::string Path;
  std::vector<std::string> Args;
};

struct ContainerVolume {
  std::string Source;
  std::string Destination;
  /// The mount is writable.
  bool RW = false;
};

/// Port numbers are carried as text.
struct ContainerPort {
  std::string Host;
  std::string Container;
  std::string Protocol;
};

struct ContainerEnvironment {
  std::string Key;
  std::string Value;
};

/// The full record of one container.
struct Container {
  /// Name of the project it belongs to.
  std::string Project;
  std::string ID;
  std::string Name;
  std::string Status;
  std::int64_t Date = 0;
  std::string Image;
  std::vector<std::string> Entrypoint;
  ContainerCommand Command;
  std::vector<ContainerVolume> Volumes;
  std::vector<ContainerPort> Ports;
  /// In the engine's order.
  std::vector<ContainerEnvironment> Environments;
};

/// A JSON array of projects (null is an empty list).
[[nodiscard]] core::Result<std::vector<Project>> DecodeProjects(const nlohmann::json& value);
/// A JSON object holding a project (null is an empty project).
[[nodiscard]] core::Result<Project> DecodeProject(const nlohmann::json& value);
/// A JSON object holding a container (null is an empty container).
[[nodiscard]] core::Result<Container> DecodeContainer(const nlohmann::json& value);

}  // namespace service
