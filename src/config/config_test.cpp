#include "config/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace config {
namespace {

namespace fs = std::filesystem;

constexpr char kStartBytes[] = "app-gid: 1000\napp-uid: 1000\napp-user: \"root\"\n";

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A home directory with a loaded store.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(Dir()); }
  std::string Dir() const { return home_ / ".korvan"; }
  std::string File() const { return Dir() + "/config.yaml"; }
  void Init() { ASSERT_TRUE(store_.InitConfig(home_.path()).ok()) << store_.InitConfig(home_.path()).error(); }

  test::TempDir home_;
  Store store_;
};

TEST(ConfigStartTest, FirstRunCreatesDirectoryAndFileWithTheThreeKeys) {
  Store store_;
  test::TempDir home;
  const std::string dir = home / ".korvan";
  const std::string file = dir + "/config.yaml";
  ASSERT_TRUE(store_.InitConfig(home.path()).ok());

  EXPECT_EQ(store_.ConfigDir(), dir);
  EXPECT_EQ(store_.ConfigFile(), file);
  EXPECT_EQ(test::ReadFile(file), kStartBytes);
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"config.yaml"});

  const YAML::Node doc = YAML::LoadFile(file);
  EXPECT_EQ(doc[kAppUid].as<int>(), 1000);
  EXPECT_EQ(doc[kAppGid].as<int>(), 1000);
  EXPECT_EQ(doc[kAppUser].as<std::string>(), "root");
  EXPECT_EQ(store_.GetConfigAsInt(kAppUid), 1000);
  EXPECT_EQ(store_.GetConfigAsString(kAppUser), "root");

  const struct stat file_st = StatOf(file);
  EXPECT_EQ(file_st.st_mode & 07777, 0600u);
  // Only root can give files away; anyone else keeps what it created.
  const uid_t expected_owner = ::geteuid() == 0 ? 1000 : ::geteuid();
  EXPECT_EQ(file_st.st_uid, expected_owner);
  EXPECT_EQ(StatOf(dir).st_uid, expected_owner);
  EXPECT_TRUE(S_ISDIR(StatOf(dir).st_mode));
}

TEST(ConfigStartTest, HomeDirectoryMissing) {
  Store store_;
  auto status = store_.InitConfig("");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Error getting user home directory");
  EXPECT_EQ(status.hints(), core::Hints{"Please ensure that the user home directory is accessible"});

  test::TempDir tmp;
  status = store_.InitConfig(tmp / "absent");  // the directory is made one level only
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "mkdir " + (tmp / "absent") + "/.korvan: no such file or directory");
}

TEST_F(ConfigTest, StartResetsTheFixedKeysAndKeepsEverythingElse) {
  test::WriteFile(File(),
                  "App-User: bob\n"
                  "app-uid: 5\n"
                  "secret: \"abc\"\n"
                  "Other-Tool: {list: [1, 'x', yes], nested: {k: v}}\n"
                  "flag: true\n"
                  "empty:\n"
                  "count: 007\n"
                  "tagged: !custom value\n");
  Init();
  EXPECT_EQ(store_.GetConfigAsString(kAppUser), "root");
  EXPECT_EQ(store_.GetConfigAsInt(kAppUid), 1000);
  EXPECT_EQ(store_.GetConfigAsString("SECRET"), "abc");
  EXPECT_EQ(store_.GetConfigAsString("flag"), "true");
  EXPECT_EQ(store_.GetConfigAsString("empty"), "");
  EXPECT_EQ(store_.GetConfigAsString("other-tool"), "");

  const YAML::Node doc = YAML::LoadFile(File());
  EXPECT_EQ(doc.size(), 9u);
  EXPECT_EQ(doc["app-user"].as<std::string>(), "root");
  EXPECT_FALSE(doc["App-User"]);
  // Other programs' values come back in the form they were written.
  const YAML::Node list = doc["other-tool"]["list"];
  ASSERT_TRUE(list.IsSequence());
  EXPECT_EQ(list[0].Tag(), "?");
  EXPECT_EQ(list[1].Tag(), "!");
  EXPECT_EQ(list[2].Scalar(), "yes");
  EXPECT_EQ(list[2].Tag(), "?");
  EXPECT_EQ(doc["other-tool"]["nested"]["k"].Scalar(), "v");
  EXPECT_EQ(doc["flag"].Tag(), "?");
  EXPECT_EQ(doc["flag"].as<bool>(), true);
  EXPECT_TRUE(doc["empty"].IsNull());
  EXPECT_EQ(doc["count"].Scalar(), "007");
  EXPECT_EQ(doc["count"].Tag(), "?");
  EXPECT_EQ(doc["tagged"].Tag(), "!custom");

  // They survive later writes too.
  ASSERT_TRUE(store_.SetConfig({{kVolume, std::string("/data")}}).ok());
  EXPECT_EQ(YAML::LoadFile(File())["other-tool"]["list"][1].Scalar(), "x");
}

TEST_F(ConfigTest, EmptyOrNullFileIsAnEmptyMapping) {
  for (const char* bytes : {"", "# only a comment\n", "---\n", "~\n"}) {
    test::WriteFile(File(), bytes);
    Init();
    EXPECT_EQ(test::ReadFile(File()), kStartBytes) << bytes;
  }
}

// What the fuzz target of the configuration file checks is what the store
// itself does to a file.
TEST_F(ConfigTest, RewriteConfigTextWritesWhatTheStoreWrites) {
  for (const std::string extra : {"", "Tembra-Namespace: acme\nport: 0080\n", "other:\n  list: [a, 1]\nflag: yes\n"}) {
    const std::string bytes = kStartBytes + extra;
    const auto rewritten = RewriteConfigText(bytes);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error();
    test::WriteFile(File(), bytes);
    Init();
    EXPECT_EQ(test::ReadFile(File()), *rewritten) << extra;
  }
  const auto broken = RewriteConfigText("a: [1\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("parse config.yaml: ")) << broken.error();
}

// A node as one line, whatever its style: scalars as they read, then
// entries in order.
std::string Flat(const YAML::Node& node) {
  std::string flat;
  if (node.IsMap()) {
    for (const auto& item : node) flat += "{" + Flat(item.first) + "=" + Flat(item.second) + "}";
  } else if (node.IsSequence()) {
    for (const auto& item : node) flat += "[" + Flat(item) + "]";
  } else if (node.IsScalar()) {
    flat = node.Scalar();
  }
  return flat;
}

// The top-level entries of a file, keys in order.
std::map<std::string, std::string> Entries(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  for (const auto& item : YAML::Load(bytes)) entries[item.first.Scalar()] = Flat(item.second);
  return entries;
}

// A file rewritten by the store reads back with the same keys and values,
// and is rewritten to itself: YAML reads a key on one line only up to 1024
// characters, so longer ones are written in the explicit form; a tagged
// scalar with control characters is written quoted, not plain.
TEST_F(ConfigTest, OddKeysAndValuesReadBackAfterARewrite) {
  const std::string long_key(2000, 'k');
  const std::string nested_key(1500, 'n');
  for (const std::string& extra :
       std::vector<std::string>{"? " + long_key + "\n: 1\n",
                                // 300 control characters: four each once escaped
                                "\"" + std::string(300, '\x13') + "\": v\n",
                                "flow: {? " + nested_key + ": 1, b: [2, {? " + nested_key + ": 3}]}\n",
                                "block:\n  - ? " + nested_key + "\n    : 4\n", "tagged:\n  - !custom a\rb\r\r\r  # c\n",
                                "quoted: {? \"" + std::string(300, '\x13') + "\": 1}\n"}) {
    const std::string bytes = kStartBytes + extra;
    const auto rewritten = RewriteConfigText(bytes);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error();
    const auto again = RewriteConfigText(*rewritten);
    ASSERT_TRUE(again.ok()) << again.error() << "\n" << rewritten->substr(0, 200);
    EXPECT_EQ(*again, *rewritten);
    EXPECT_EQ(Entries(bytes), Entries(*rewritten)) << extra.substr(0, 40);
  }

  Init();
  ASSERT_TRUE(store_.SetConfig({{long_key, std::string("v")}}).ok());
  Init();
  EXPECT_EQ(store_.GetConfigAsString(long_key), "v");
}

// The file as the store leaves it is read without the YAML parser; anything
// else, however close, goes through the parser and reads the same as before.
TEST_F(ConfigTest, OwnFormIsReadAsTheParserReadsIt) {
  Init();
  ASSERT_TRUE(store_
                  .SetConfig({{"namespace", std::string("acme")},
                              {"token", std::string("v1:QUJD+/=")},
                              {"empty", std::string()},
                              {"spaces", std::string(" a: b # c ")},
                              {"port", std::int64_t{-80}}})
                  .ok());
  const std::string own = test::ReadFile(File());
  EXPECT_TRUE(IsOwnConfigForm(own)) << own;
  EXPECT_EQ(*RewriteConfigText(own), own);
  Init();
  EXPECT_EQ(store_.GetConfigAsString("spaces"), " a: b # c ");
  EXPECT_EQ(store_.GetConfigAsString("empty"), "");
  EXPECT_EQ(store_.GetConfigAsInt("port"), -80);

  const struct {
    const char* bytes;
    const char* key;
    const char* value;  // as the store reads it
  } near[] = {
      {"b: 1\na: 2\n", "a", "2"},
      {"a: 1", "a", "1"},
      {"a:  1\n", "a", "1"},
      {"a: 007\n", "a", "007"},
      {"a: +5\n", "a", "+5"},
      {"a: \"x\\\"y\"\n", "a", "x\"y"},
      {"A: \"x\"\n", "a", "x"},
      {"a: 'x'\n", "a", "x"},
      {"a: x\n", "a", "x"},
      {"a: 1 # note\n", "a", "1"},
      {"a: 1\na: 2\n", "a", "2"},
      {"\"a\": 1\n", "a", "1"},
      {"a: \"\u00e9\"\n", "a", "\u00e9"},
      {"a: 99999999999999999999\n", "a", "99999999999999999999"},
      {"yes: \"x\"\n", "yes", "x"},
      {"a: \"x\"\r\n", "a", "x"},
  };
  for (const auto& c : near) {
    EXPECT_FALSE(IsOwnConfigForm(c.bytes)) << c.bytes;
    test::WriteFile(File(), c.bytes);
    Init();
    EXPECT_EQ(store_.GetConfigAsString(c.key), c.value) << c.bytes;
  }
}

TEST_F(ConfigTest, StartWritesOnlyWhenTheBytesChange) {
  Init();
  const ino_t first = StatOf(File()).st_ino;
  Init();
  EXPECT_EQ(StatOf(File()).st_ino, first) << "an unchanged file is not rewritten";

  // Looser bits are tightened in place, still without a rewrite.
  ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
  Init();
  EXPECT_EQ(StatOf(File()).st_ino, first);
  EXPECT_EQ(StatOf(File()).st_mode & 07777, 0600u);

  // The same keys in another layout are rewritten once, then left alone.
  test::WriteFile(File(), "app-user: root\napp-gid: 1000\napp-uid: 1000\n");
  const ino_t edited = StatOf(File()).st_ino;
  Init();
  const ino_t rewritten = StatOf(File()).st_ino;
  EXPECT_NE(rewritten, edited);
  EXPECT_EQ(test::ReadFile(File()), kStartBytes);
  Init();
  EXPECT_EQ(StatOf(File()).st_ino, rewritten);
}

TEST_F(ConfigTest, UnusableFilesFailAndAreNeverOverwritten) {
  const struct {
    const char* bytes;
    const char* error_start;
  } cases[] = {
      {"app-user: [root\n", "parse "},    {"a: b\n c: d\n", "parse "}, {"\"unterminated\n", "parse "},
      {"- app-user\n- root\n", "parse "}, {"just text\n", "parse "},   {"a: 1\n---\nb: 2\n", "parse "},
      {"? [a, b]\n: c\n", "parse "},      {"a: &x [*x]\n", "parse "},  // refers to itself
      {"# a comment\n,\n", "parse "},                                  // once loaded for ever, filling the memory
  };
  for (const auto& c : cases) {
    test::WriteFile(File(), c.bytes);
    auto status = store_.InitConfig(home_.path());
    ASSERT_FALSE(status.ok()) << c.bytes;
    EXPECT_EQ(status.error().rfind(std::string(c.error_start) + File() + ": ", 0), 0u) << status.error();
    EXPECT_TRUE(status.hints().empty());
    EXPECT_EQ(test::ReadFile(File()), c.bytes);
    // Nothing is loaded, so nothing can be written either.
    EXPECT_EQ(store_.GetConfigAsString(kAppUser), "");
    EXPECT_FALSE(store_.SetConfig({{kVolume, std::string("x")}}).ok());
    EXPECT_EQ(test::ReadFile(File()), c.bytes);
  }

  // Root reads any file, so an unreadable one can only be made for others.
  if (::geteuid() != 0) {
    test::WriteFile(File(), "volume: \"/v\"\n");
    ASSERT_EQ(::chmod(File().c_str(), 0), 0);
    auto status = store_.InitConfig(home_.path());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "open " + File() + ": permission denied");
    ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
    EXPECT_EQ(test::ReadFile(File()), "volume: \"/v\"\n");
  }

  fs::remove(File());
  fs::create_directory(File());
  auto status = store_.InitConfig(home_.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "read " + File() + ": is a directory");
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_TRUE(fs::is_empty(File()));
}

// A value nested however deep fails to load like any unusable file, with
// one error: the YAML parser stops deep text at its own limit, before the
// stack runs out, and the store refuses values nested more than 64 deep.
TEST_F(ConfigTest, DeeplyNestedValuesFailToLoadAndAreNeverOverwritten) {
  std::string block_sequences = "a:\n  ";
  for (int i = 0; i < 100000; ++i) block_sequences += "- ";
  block_sequences += "x\n";
  std::string block_mappings = "a:\n";
  for (int i = 1; i <= 600; ++i) block_mappings += std::string(2 * i, ' ') + "k:\n";
  block_mappings += std::string(1202, ' ') + "x\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"flow style, 200000 levels", "a: " + test::NestedJson(200000) + "\n"},
      {"block sequences, 100000 levels", block_sequences},
      {"block mappings, 600 levels", block_mappings},
      {"flow style, 65 levels", "a: " + test::NestedJson(64) + "\n"},
  };
  for (const auto& c : cases) {
    test::WriteFile(File(), c.bytes);
    auto status = store_.InitConfig(home_.path());
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), "parse " + File() + ": values nested too deeply") << c.name;
    EXPECT_EQ(test::ReadFile(File()), c.bytes) << c.name;
  }

  // Aliases that each repeat the one before would double the work with
  // every line; a file larger than any configuration is not read at all.
  std::string aliases = "a0: &a0 [x, x]\n";
  for (int i = 1; i <= 40; ++i) aliases += fmt::format("a{}: &a{} [*a{}, *a{}]\n", i, i, i - 1, i - 1);
  const std::string big = "volume: \"" + std::string(std::size_t{1} << 20, 'v') + "\"\n";
  for (const auto& [bytes, error] : {std::pair{aliases, "parse " + File() + ": values too large"},
                                     std::pair{big, "read " + File() + ": file too large"}}) {
    test::WriteFile(File(), bytes);
    EXPECT_EQ(store_.InitConfig(home_.path()).error(), error);
    EXPECT_EQ(test::ReadFile(File()), bytes);
  }

  // 64 levels: the value and the scalar in its depths.
  test::WriteFile(File(), "a: " + test::NestedJson(63) + "\n");
  Init();
  Init();  // and it is written back in a form that loads again
}

TEST_F(ConfigTest, TextAndIntegersRoundTripThroughAnyReader) {
  Init();
  const std::vector<std::string> texts = {
      "yes",        "no",        "true",
      "null",       "~",         "007",
      "1e3",        "0x1F",      "",
      " ",          " padded ",  "a: b",
      "key: \"v\"", "it's",      "#not a comment",
      "- dash",     "{x: 1}",    "[1, 2]",
      "new\nline",  "tab\there", "back\\slash",
      "ünïcödé ✓",  "\x01\x7f",  std::string(300, 'L'),
      "*alias",     "&anchor",
  };
  Values values;
  for (std::size_t i = 0; i < texts.size(); ++i) values["text-" + std::to_string(i)] = texts[i];
  values["int-pos"] = std::int64_t{1000};
  values["int-neg"] = std::int64_t{-42};
  values["int-max"] = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(store_.SetConfig(values).ok());

  const YAML::Node doc = YAML::LoadFile(File());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "text-" + std::to_string(i);
    EXPECT_EQ(doc[key].Tag(), "!") << texts[i];  // quoted: text to every reader
    EXPECT_EQ(doc[key].Scalar(), texts[i]);
  }
  EXPECT_EQ(doc["int-pos"].Tag(), "?");
  EXPECT_EQ(doc["int-neg"].as<std::int64_t>(), -42);
  EXPECT_EQ(doc["int-max"].as<std::int64_t>(), std::numeric_limits<std::int64_t>::max());

  // And back through the store itself.
  Init();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(store_.GetConfigAsString("text-" + std::to_string(i)), texts[i]);
  }
  EXPECT_EQ(store_.GetConfigAsInt("int-neg"), -42);
  EXPECT_EQ(store_.GetConfigAsString("int-pos"), "1000");
}

TEST_F(ConfigTest, KeysAreLowerCasedAndUnusualKeysQuoted) {
  Init();
  ASSERT_TRUE(store_
                  .SetConfig({{"Tembra-Namespace", std::string("ns")},
                              {"yes", std::string("k1")},
                              {"with space", std::string("k2")},
                              {"123", std::string("k3")}})
                  .ok());
  EXPECT_EQ(store_.GetConfigAsString(kTembraNamespace), "ns");
  EXPECT_EQ(store_.GetConfigAsString("TEMBRA-NAMESPACE"), "ns");
  const std::string bytes = test::ReadFile(File());
  EXPECT_NE(bytes.find("tembra-namespace: \"ns\"\n"), std::string::npos) << bytes;
  const YAML::Node doc = YAML::LoadFile(File());
  EXPECT_EQ(doc["yes"].Scalar(), "k1");
  EXPECT_EQ(doc["with space"].Scalar(), "k2");
  EXPECT_EQ(doc["123"].Scalar(), "k3");
  EXPECT_EQ(YAML::Load(bytes).size(), 7u);
}

TEST_F(ConfigTest, Getters) {
  test::WriteFile(File(), "n: \"42\"\nneg: -7\nplus: \"+3\"\nbad: \"12abc\"\nspace: \" 1\"\nf: 1.5\n");
  Init();
  const struct {
    const char* key;
    std::int64_t as_int;
    const char* as_text;
  } cases[] = {
      {"n", 42, "42"}, {"neg", -7, "-7"},  {"plus", 3, "+3"},         {"bad", 0, "12abc"},     {"space", 0, " 1"},
      {"f", 0, "1.5"}, {"missing", 0, ""}, {"app-uid", 1000, "1000"}, {"APP-USER", 0, "root"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_.GetConfigAsInt(c.key), c.as_int) << c.key;
    EXPECT_EQ(store_.GetConfigAsString(c.key), c.as_text) << c.key;
  }
}

TEST_F(ConfigTest, ResetClearsKeysToEmptyText) {
  Init();
  ASSERT_TRUE(store_.SetConfig({{kTembraNamespace, std::string("ns")}, {kTembraUserToken, std::string("t")}}).ok());
  ASSERT_TRUE(store_
                  .ResetConfig({{kTembraNamespace, std::string()},
                                {kTembraUserId, std::string()},
                                {kTembraUserEmail, std::string()},
                                {kTembraUserToken, std::string()}})
                  .ok());
  const YAML::Node doc = YAML::LoadFile(File());
  for (const char* key : {kTembraNamespace, kTembraUserId, kTembraUserEmail, kTembraUserToken}) {
    ASSERT_TRUE(doc[key]) << key;
    EXPECT_EQ(doc[key].Scalar(), "") << key;
    EXPECT_EQ(store_.GetConfigAsString(key), "");
  }
}

TEST_F(ConfigTest, FailedWriteLeavesTheOldFileWhole) {
  Init();
  ASSERT_TRUE(store_.SetConfig({{kSecret, std::string("old")}}).ok());
  const std::string before = test::ReadFile(File());
  const std::string tmp = File() + ".tmp." + std::to_string(::getpid());

  // The temporary file cannot be created.
  fs::create_directory(tmp);
  test::WriteFile(tmp + "/keep", "x");
  auto status = store_.SetConfig({{kSecret, std::string("new")}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "open " + tmp + ": file exists");
  EXPECT_EQ(test::ReadFile(File()), before);
  status = store_.ResetConfig({{kSecret, std::string()}});
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(test::ReadFile(File()), before);
  // Memory holds the change even so, as it would after a successful write.
  EXPECT_EQ(store_.GetConfigAsString(kSecret), "");
  fs::remove_all(tmp);

  // The disk fills up part-way through the write.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  status = store_.SetConfig({{kSecret, std::string(4096, 'n')}});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "write " + tmp + ": file too large");
  EXPECT_EQ(test::ReadFile(File()), before);
  EXPECT_EQ(DirEntries(Dir()), std::vector<std::string>{"config.yaml"}) << "temporary file removed";

  // Once the fault is gone, writes succeed again.
  ASSERT_TRUE(store_.SetConfig({{kSecret, std::string("new")}}).ok());
  EXPECT_EQ(YAML::LoadFile(File())[kSecret].Scalar(), "new");
}

TEST_F(ConfigTest, WritesCreateAMissingFileAgain) {
  Init();
  fs::remove(File());
  ASSERT_TRUE(store_.SetConfig({{kVolume, std::string("/v")}}).ok());
  EXPECT_EQ(YAML::LoadFile(File())[kVolume].Scalar(), "/v");
  EXPECT_EQ(StatOf(File()).st_mode & 07777, 0600u);

  // Without its directory, both attempts fail and the last error is given.
  fs::remove_all(Dir());
  auto status = store_.SetConfig({{kVolume, std::string("/w")}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "open " + File() + ": no such file or directory");
}

TEST_F(ConfigTest, WritesReplaceTheFileWithTighterModeAndSameOwner) {
  test::WriteFile(File(), "volume: \"/v\"\n");
  ASSERT_EQ(::chmod(File().c_str(), 0664), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(File().c_str(), 1234, 4321), 0);
  }
  Init();
  const struct stat st = StatOf(File());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
}

TEST_F(ConfigTest, SymlinkedFileKeepsItsLink) {
  const std::string real = home_ / "dotfiles-config.yaml";
  test::WriteFile(real, "volume: \"/v\"\n");
  fs::create_symlink(real, File());
  Init();
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(YAML::LoadFile(real)[kAppUser].Scalar(), "root");
  EXPECT_EQ(YAML::LoadFile(real)[kVolume].Scalar(), "/v");
}

TEST_F(ConfigTest, TheAppOwnerIsGivenOnlyAsRootAndOnlyWhenItIsAnOwner) {
  Init();
  auto owner = store_.AppOwner("/x");
  ASSERT_TRUE(owner.ok());
  if (::geteuid() != 0) {
    EXPECT_FALSE(owner->has_value()) << "only root gives files away";
    return;
  }
  ASSERT_TRUE(owner->has_value());
  EXPECT_EQ((*owner)->uid, 1000u);
  EXPECT_EQ((*owner)->gid, 1000u);
  ASSERT_TRUE(store_.SetConfig({{kAppUid, std::int64_t{-1}}}).ok());
  EXPECT_EQ(store_.AppOwner("/x").error(), "chown /x: invalid owner -1:1000");
}

// As root, the configuration directory belongs to the app user, who may
// plant links and second names there. None of them leads root's reading,
// writing or tightening of the file elsewhere.
TEST_F(ConfigTest, NothingIsReadOrWrittenThroughWhatTheAppUserPlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root works in a directory of another user";
  ASSERT_EQ(::chown(Dir().c_str(), 1000, 1000), 0);
  const std::string victim = home_ / "daemon.json";
  const std::string victim_bytes = "{\"volume\": \"/stolen\"}\n";
  test::WriteFile(victim, victim_bytes);
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);

  // A link is refused, and names the file.
  ASSERT_EQ(::symlink(victim.c_str(), File().c_str()), 0);
  const core::Status refused = store_.InitConfig(home_.path());
  EXPECT_EQ(refused.error(), "open " + File() + ": symbolic link in a directory another user controls, not followed");
  EXPECT_EQ(test::ReadFile(victim), victim_bytes);
  EXPECT_EQ(StatOf(victim).st_mode & 07777, 0644u) << "not tightened through the link";
  ASSERT_EQ(::unlink(File().c_str()), 0);

  // A second name of root's file: the file behind it is neither tightened
  // nor rewritten; the new configuration takes the name, and stays root's.
  ASSERT_EQ(::link(victim.c_str(), File().c_str()), 0);
  Init();
  EXPECT_EQ(test::ReadFile(victim), victim_bytes);
  EXPECT_EQ(StatOf(victim).st_mode & 07777, 0644u);
  EXPECT_NE(StatOf(File()).st_ino, StatOf(victim).st_ino);
  EXPECT_EQ(StatOf(File()).st_uid, 0u);
  EXPECT_EQ(StatOf(File()).st_mode & 07777, 0600u);
}

TEST(ConfigStartTest, TheDirectoryIsNotReachedThroughALinkInAHomeOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root works in a directory of another user";
  test::TempDir top;
  const std::string home = top / "home";
  const std::string elsewhere = top / "etc";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (home + "/.korvan").c_str()), 0);
  Store store;
  EXPECT_EQ(store.InitConfig(home).error(),
            "open " + home + "/.korvan: symbolic link in a directory another user controls, not followed");
  EXPECT_TRUE(DirEntries(elsewhere).empty());
}

}  // namespace
}  // namespace config
