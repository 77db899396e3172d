/*
 * Tests pin the decoding rules stated in records.h by feeding parsed JSON to DecodeProjects,
 * DecodeProject and DecodeContainer, then checking either the fields or the exact error text. The
 * cases cover full records, missing or null members, members of the wrong type at each level of
 * nesting, and the array-or-null rule for project lists.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace service {
namespace {

using nlohmann::json;

TEST(RecordsTest, DecodesAFullProject) {
  // One input exercises several rules at once: an unknown member holding nested data, a negative
  // date, an extra member inside a service, a missing scale, a state word outside the known set,
  // and variables of every JSON kind, null included.
  const json value = json::parse(R"({
    "name": "demo", "date": -5, "unknown": [1, 2, {"x": null}],
    "services": {"web": {"image": "nginx:1", "scale": 18446744073709551615, "extra": true},
                 "db": {"image": "redis:7"}},
    "containers": [{"id": "c1", "name": "demo-web-1", "status": "running", "date": 7},
                   {"id": "c2", "name": "demo-db-1", "status": "weird"}],
    "edges": [{"source": "web", "destination": "db"}],
    "template": "t", "variables": {"a": "x", "b": 3, "c": {"d": [true]}, "e": null},
    "compose": "services: {}"
  })");
  auto project = DecodeProject(value);
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_EQ(project->Name, "demo");
  EXPECT_EQ(project->Date, -5);
  ASSERT_EQ(project->Services.size(), 2u);
  EXPECT_EQ(project->Services.at("web").Image, "nginx:1");
  // The largest uint64 value must come through whole, so scale cannot pass through a signed or
  // narrower type.
  EXPECT_EQ(project->Services.at("web").Scale, 18446744073709551615u);
  EXPECT_EQ(project->Services.at("db").Scale, 0u);
  ASSERT_EQ(project->Containers.size(), 2u);
  EXPECT_EQ(project->Containers[0].ID, "c1");
  EXPECT_EQ(project->Containers[0].Name, "demo-web-1");
  EXPECT_EQ(project->Containers[0].Status, kStatusRunning);
  EXPECT_EQ(project->Containers[0].Date, 7);
  EXPECT_EQ(project->Containers[1].Status, "weird") << "other state words are carried as they are";
  ASSERT_EQ(project->Edges.size(), 1u);
  EXPECT_EQ(project->Edges[0].Destination, "db");
  EXPECT_EQ(project->Template, "t");
  // Unlike a null member, a null variable is kept, as the text null; strings keep their quotes and
  // objects come back compacted.
  EXPECT_EQ(project->Variables,
            (std::map<std::string, std::string>{{"a", "\"x\""}, {"b", "3"}, {"c", R"({"d":[true]})"}, {"e", "null"}}));
  EXPECT_EQ(project->Compose, "services: {}");
}

TEST(RecordsTest, MissingAndNullMembersAreEmpty) {
  // An empty object, a JSON null and an object whose every member is null must all give the same
  // empty project.
  for (const char* text : {"{}", "null",
                           R"({"name": null, "date": null, "services": null, "containers": null, "edges": null,
                               "template": null, "variables": null, "compose": null})"}) {
    auto project = DecodeProject(json::parse(text));
    ASSERT_TRUE(project.ok()) << text << ": " << project.error();
    EXPECT_TRUE(project->Name.empty());
    EXPECT_EQ(project->Date, 0);
    EXPECT_TRUE(project->Services.empty());
    EXPECT_TRUE(project->Containers.empty());
    EXPECT_TRUE(project->Variables.empty());
  }
  // A null item inside a map or list is not skipped: it still adds an entry with default fields.
  auto with_null_items = DecodeProject(json::parse(R"({"services": {"web": null}, "containers": [null]})"));
  ASSERT_TRUE(with_null_items.ok()) << with_null_items.error();
  EXPECT_EQ(with_null_items->Services.count("web"), 1u);
  EXPECT_EQ(with_null_items->Containers.size(), 1u);
}

TEST(RecordsTest, AMemberOfTheWrongTypeFailsTheWholeRecord) {
  // Each case pairs an input with its exact error. The field path joins nested member names with
  // dots, as in Project.services.scale, while an item of the wrong kind inside a map names only
  // the map. A fractional number fails as int64 although it is a number.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"name": 5})", "json: cannot unmarshal number into field Project.name of type string"},
      {R"({"date": "today"})", "json: cannot unmarshal string into field Project.date of type int64"},
      {R"({"date": 1.5})", "json: cannot unmarshal number into field Project.date of type int64"},
      {R"({"services": []})", "json: cannot unmarshal array into field Project.services of type map"},
      {R"({"services": {"web": {"scale": -1}}})",
       "json: cannot unmarshal number into field Project.services.scale of type uint64"},
      {R"({"services": {"web": "nginx"}})", "json: cannot unmarshal string into Project.services"},
      {R"({"containers": {}})", "json: cannot unmarshal object into field Project.containers of type array"},
      {R"({"containers": [{"status": true}]})",
       "json: cannot unmarshal bool into field Project.containers.status of type string"},
      {R"({"variables": [1]})", "json: cannot unmarshal array into field Project.variables of type map"},
      {R"([])", "json: cannot unmarshal array into Project"},
  };
  for (const auto& c : cases) {
    auto project = DecodeProject(json::parse(c.json));
    ASSERT_FALSE(project.ok()) << c.json;
    EXPECT_EQ(project.error(), c.error) << c.json;
    // Decoding errors carry no hints; JudgeReply attaches the operation's hint when it reports
    // them.
    EXPECT_TRUE(project.hints().empty());
  }
}

TEST(RecordsTest, AProjectListIsAnArrayOrNull) {
  auto empty = DecodeProjects(json::parse("[]"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto null = DecodeProjects(json::parse("null"));
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->empty());
  auto two = DecodeProjects(json::parse(R"([{"name": "a"}, {"name": "b"}])"));
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].Name, "b");
  // A lone object is not taken as a one-item list.
  EXPECT_EQ(DecodeProjects(json::parse(R"({"name": "a"})")).error(), "json: cannot unmarshal object into []Project");
  // A bad item fails the whole list with the item-level error, which names Project rather than
  // []Project.
  EXPECT_EQ(DecodeProjects(json::parse(R"([{"name": "a"}, 3])")).error(), "json: cannot unmarshal number into Project");
}

TEST(RecordsTest, DecodesAFullContainer) {
  // The null inside the entrypoint list must become an empty text, and the second volume, which
  // lacks rw, must read as not writable.
  auto container = DecodeContainer(json::parse(R"({
    "project": "demo", "id": "c1", "name": "demo-web-1", "status": "running", "date": 9, "image": "nginx:1",
    "entrypoint": ["/bin/sh", null, "-c"], "command": {"path": "/run", "args": ["a", "b"], "more": 1},
    "volumes": [{"source": "/data", "destination": "/var/lib", "rw": true}, {"source": "/ro"}],
    "ports": [{"host": "8080", "container": "80", "protocol": "tcp"}],
    "environments": [{"key": "TMB_PROXY_EXPOSE", "value": ""}, {"key": "USERNAME", "value": "admin"},
                     {"key": "TMB_PROXY_EXPOSE", "value": "false"}]
  })"));
  ASSERT_TRUE(container.ok()) << container.error();
  EXPECT_EQ(container->Project, "demo");
  EXPECT_EQ(container->ID, "c1");
  EXPECT_EQ(container->Status, kStatusRunning);
  EXPECT_EQ(container->Image, "nginx:1");
  EXPECT_EQ(container->Entrypoint, (std::vector<std::string>{"/bin/sh", "", "-c"}));
  EXPECT_EQ(container->Command.Path, "/run");
  EXPECT_EQ(container->Command.Args, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(container->Volumes.size(), 2u);
  EXPECT_TRUE(container->Volumes[0].RW);
  EXPECT_FALSE(container->Volumes[1].RW);
  ASSERT_EQ(container->Ports.size(), 1u);
  EXPECT_EQ(container->Ports[0].Host, "8080");
  ASSERT_EQ(container->Environments.size(), 3u) << "kept in the engine's order, repeats included";
  EXPECT_EQ(container->Environments[2].Key, "TMB_PROXY_EXPOSE");
  EXPECT_EQ(container->Environments[2].Value, "false");
}

TEST(RecordsTest, ContainerMembersOfTheWrongTypeFail) {
  // Each input has one wrong type at a different place, including a bare JSON text where a
  // container object is expected.
  for (const char* text : {R"({"ports": [{"host": 8080}]})", R"({"volumes": [{"rw": "yes"}]})",
                           R"({"entrypoint": "sh"})", R"({"entrypoint": [1]})", R"({"command": ["sh"]})",
                           R"({"command": {"args": [{}]}})", R"({"environments": [{"value": 1}]})", R"("c1")"}) {
    EXPECT_FALSE(DecodeContainer(json::parse(text)).ok()) << text;
  }
}

}  // namespace
}  // namespace service
