/*
 * Turns the engine's JSON answers into Project and Container records. Each Decode*Fields function
 * names the members of one record and hands each member to a net::Decoder, which checks its JSON
 * type. Nested lists and maps reuse the per-item decoders. DecodeProject and DecodeContainer wrap
 * these with net::DecodeRecord and the record name that appears in error texts. DecodeProjects
 * runs DecodeProject over each array item.
 */
#include "engine/records.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/decode.h"

namespace service {

namespace {

using net::Decoder;

void DecodeService(Decoder& d, ProjectService& s) {
  d.Text("image", s.Image);
  d.UInt64("scale", s.Scale);
}

void DecodeProjectContainer(Decoder& d, ProjectContainer& c) {
  d.Text("id", c.ID);
  d.Text("name", c.Name);
  d.Text("status", c.Status);
  d.Int64("date", c.Date);
}

void DecodeEdge(Decoder& d, ProjectEdge& e) {
  d.Text("source", e.Source);
  d.Text("destination", e.Destination);
}

void DecodeProjectFields(Decoder& d, Project& p) {
  d.Text("name", p.Name);
  d.Int64("date", p.Date);
  d.ObjectMap("services", p.Services, DecodeService);
  d.List("containers", p.Containers, DecodeProjectContainer);
  d.List("edges", p.Edges, DecodeEdge);
  d.Text("template", p.Template);
  // Each value is kept as its JSON text, so a string is stored with its quotes and a null value as
  // the text null.
  d.JsonMap("variables", p.Variables);
  d.Text("compose", p.Compose);
}

void DecodeVolume(Decoder& d, ContainerVolume& v) {
  d.Text("source", v.Source);
  d.Text("destination", v.Destination);
  d.Bool("rw", v.RW);
}

void DecodePort(Decoder& d, ContainerPort& p) {
  d.Text("host", p.Host);
  d.Text("container", p.Container);
  d.Text("protocol", p.Protocol);
}

void DecodeEnvironment(Decoder& d, ContainerEnvironment& e) {
  d.Text("key", e.Key);
  d.Text("value", e.Value);
}

void DecodeContainerFields(Decoder& d, Container& c) {
  d.Text("project", c.Project);
  d.Text("id", c.ID);
  d.Text("name", c.Name);
  d.Text("status", c.Status);
  d.Int64("date", c.Date);
  d.Text("image", c.Image);
  d.TextList("entrypoint", c.Entrypoint);
  // The command is a nested object whose members this lambda writes straight into c.Command.
  d.Object("command", [&](Decoder& command) {
    command.Text("path", c.Command.Path);
    command.TextList("args", c.Command.Args);
  });
  d.List("volumes", c.Volumes, DecodeVolume);
  d.List("ports", c.Ports, DecodePort);
  d.List("environments", c.Environments, DecodeEnvironment);
}

}  // namespace

core::Result<std::vector<Project>> DecodeProjects(const nlohmann::json& value) {
  std::vector<Project> projects;
  // A null answer is an empty list, not a failure.
  if (value.is_null()) return projects;
  if (!value.is_array()) {
    return core::Failure{fmt::format("json: cannot unmarshal {} into []Project", net::JsonTypeName(value)), {}};
  }
  projects.reserve(value.size());
  for (const auto& item : value) {
    auto project = DecodeProject(item);
    // The first failing item fails the whole list with that item's error and no hints, and the
    // projects already decoded are dropped.
    if (!project.ok()) return core::Failure{project.error(), {}};
    projects.push_back(std::move(project).value());
  }
  return projects;
}

core::Result<Project> DecodeProject(const nlohmann::json& value) {
  return net::DecodeRecord<Project>(value, "Project", DecodeProjectFields);
}

core::Result<Container> DecodeContainer(const nlohmann::json& value) {
  return net::DecodeRecord<Container>(value, "Container", DecodeContainerFields);
}

}  // namespace service
