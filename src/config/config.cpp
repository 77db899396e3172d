#include "config/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exit_guard.h"
#include "core/fd.h"
#include "core/path.h"
#include "core/text.h"

namespace config {

namespace {

constexpr char kDirName[] = ".korvan";
constexpr char kFileName[] = "config.yaml";
// Deeper values (which only other programs could have written) are refused at
// load time, so that a self-referencing alias cannot make a write recurse
// without end.
constexpr int kMaxDepth = 64;
constexpr mode_t kFileMode = 0600;
constexpr char kStrTag[] = "tag:yaml.org,2002:str";

// "<op> <path>: <reason>", the reason as the C library words it with a
// lower-case first letter ("mkdir /x/.korvan: permission denied").
std::string SysError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return fmt::format("{} {}: {}", op, path, reason);
}

using core::Fd;

bool IsRoot() { return ::geteuid() == 0; }

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

// A decimal integer with an optional sign and nothing else around it.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A plain scalar that this store writes back as the same integer, digit for
// digit ("1000", "-5"; not "007", "+5" or "-0").
std::optional<std::int64_t> ParseCanonicalInt(std::string_view s) {
  if (s.empty() || s.front() == '+') return std::nullopt;
  auto v = ParseDecimal(s);
  if (!v || std::to_string(*v) != s) return std::nullopt;
  return v;
}

// Keys written without quotes: lower-case words joined by "-" or "_", which
// every YAML reader reads back as the same text. Words such as "yes" or
// "null" are quoted, since some readers take them for booleans or null.
bool IsPlainKey(std::string_view key) {
  if (key.empty() || key.front() < 'a' || key.front() > 'z') return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "true", "false", "null"}) {
    if (key == word) return false;
  }
  return true;
}

// A value as held in memory. Text and integers are this store's own; any
// other node (null, booleans, lists, maps, tagged values), which only other
// programs write, is kept as loaded and written back in the same form.
using Stored = std::variant<std::string, std::int64_t, YAML::Node>;

bool WithinDepth(const YAML::Node& node, int depth) {
  if (depth > kMaxDepth) return false;
  if (node.IsSequence()) {
    for (const auto& item : node) {
      if (!WithinDepth(item, depth + 1)) return false;
    }
  } else if (node.IsMap()) {
    for (const auto& item : node) {
      if (!WithinDepth(item.first, depth + 1) || !WithinDepth(item.second, depth + 1)) return false;
    }
  }
  return true;
}

Stored Classify(const YAML::Node& node) {
  if (node.IsScalar()) {
    const std::string& tag = node.Tag();
    if (tag == "!" || tag == kStrTag) return node.Scalar();  // quoted or block text
    if (tag == "?") {
      if (auto v = ParseCanonicalInt(node.Scalar())) return *v;
    }
  }
  return node;
}

// YAML reads a key written on one line ("key: value") only up to 1024
// characters, and yaml-cpp writes every key that way unless told otherwise:
// a longer key would make a file that cannot be read again. Keys longer
// than this many bytes (escaped, each may take six characters) are written
// in the explicit form ("? key" and ": value" on lines of their own).
constexpr std::size_t kLongestShortKey = 128;

bool IsLongKey(std::string_view key) { return key.size() > kLongestShortKey; }

// Text that the writer puts between double quotes character for character:
// printable ASCII without '"' and '\\'.
bool IsVerbatimText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

// Reads `bytes` when they are exactly what Serialize writes for a table of
// the store's own values (one line "key: value" per key, keys plain, short
// and in ascending order, integers plain, texts double-quoted without
// escapes).
// Such a file, which is what the store itself leaves, loads without the YAML
// parser and is known to need no rewriting. nullopt for any other bytes,
// which the parser reads.
std::optional<std::map<std::string, Stored>> ReadOwnForm(std::string_view bytes) {
  std::map<std::string, Stored> values;
  if (bytes.empty()) return std::nullopt;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (IsLongKey(key) || !IsPlainKey(key) || (!values.empty() && values.rbegin()->first >= key)) {
      return std::nullopt;
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      const std::string_view text = value.substr(1, value.size() - 2);
      if (!IsVerbatimText(text)) return std::nullopt;
      values.emplace_hint(values.end(), std::string(key), std::string(text));
    } else if (auto number = ParseCanonicalInt(value)) {
      values.emplace_hint(values.end(), std::string(key), *number);
    } else {
      return std::nullopt;
    }
  }
  return values;
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A key that is not a scalar is written in the explicit form too.
bool IsLongKey(const YAML::Node& key) { return !key.IsScalar() || IsLongKey(key.Scalar()); }

// Whether `node` holds a mapping with a long key, at any depth. yaml-cpp
// writes the explicit form only in block style, so such a node is written
// in block style throughout.
bool HasLongKey(const YAML::Node& node) {
  if (node.IsSequence()) {
    return std::any_of(node.begin(), node.end(), [](const YAML::Node& item) { return HasLongKey(item); });
  }
  if (!node.IsMap()) return false;
  return std::any_of(node.begin(), node.end(),
                     [](const auto& item) { return IsLongKey(item.first) || HasLongKey(item.second); });
}

// Writes a node kept from the file: quoted texts stay quoted, plain scalars
// stay plain, explicit tags are kept, and so is flow style while
// `keep_flow`.
void EmitForeign(YAML::Emitter& out, const YAML::Node& node, bool keep_flow) {
  const std::string& tag = node.Tag();
  const bool explicit_tag = !tag.empty() && tag != "?" && tag != "!";
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      // yaml-cpp writes some scalars with control characters plain (a
      // trailing "\r" among them), and reads them back changed: such a
      // scalar is written quoted (an untagged one then reads as text, as it
      // did; a tagged one keeps its tag).
      if (explicit_tag) out << YAML::VerbatimTag(tag);
      if (tag == "!" || HasControlCharacter(node.Scalar())) out << YAML::DoubleQuoted;
      out << node.Scalar();
      return;
    case YAML::NodeType::Sequence:
      if (explicit_tag) out << YAML::VerbatimTag(tag);
      if (keep_flow && node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& item : node) EmitForeign(out, item, keep_flow);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Map:
      if (explicit_tag) out << YAML::VerbatimTag(tag);
      if (keep_flow && node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& item : node) {
        if (IsLongKey(item.first)) out << YAML::LongKey;
        out << YAML::Key;
        EmitForeign(out, item.first, keep_flow);
        out << YAML::Value;
        EmitForeign(out, item.second, keep_flow);
      }
      out << YAML::EndMap;
      return;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out << YAML::Null;
      return;
  }
}

// Counts the documents of a stream, up to two. YAML::LoadAll never returns
// on some broken files (one holding only ","): its parser keeps reporting
// another empty document, each one kept.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Throws as YAML::Load does.
int CountDocuments(const std::string& bytes) {
  std::istringstream stream(bytes);
  YAML::Parser parser(stream);
  DocumentCounter counter;
  int documents = 0;
  while (documents < 2 && parser.HandleNextDocument(counter)) ++documents;
  return documents;
}

enum class Fallback { kCreateWhenMissing, kNone };

// Result of reading the configuration file.
struct FileBytes {
  bool exists = false;
  std::string bytes;
};

// Reads the whole file. A missing file is not an error; a directory or any
// other non-regular file is. A file readable by others is tightened to the
// owner's bits, since it holds secrets.
core::Result<FileBytes> ReadConfigFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return FileBytes{};
    return core::Failure{SysError("open", path, errno), {}};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::Failure{SysError("stat", path, errno), {}};
  if (S_ISDIR(st.st_mode)) return core::Failure{SysError("read", path, EISDIR), {}};
  if (!S_ISREG(st.st_mode)) return core::Failure{fmt::format("read {}: not a regular file", path), {}};
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd.get(), st.st_mode & 0700);  // best effort

  FileBytes result{true, {}};
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Failure{SysError("read", path, errno), {}};
    }
    if (n == 0) break;
    result.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return result;
}

constexpr char kTempInfix[] = ".tmp.";
// How often a writer makes its temporary file anew when a cleaner (below)
// took it away before the writer could lock it.
constexpr int kTempAttempts = 3;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `name` is "<base>.tmp.<digits>": a temporary file of a writer.
bool IsTempName(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + std::strlen(kTempInfix) || name.substr(0, base.size()) != base) return false;
  name.remove_prefix(base.size());
  if (name.substr(0, std::strlen(kTempInfix)) != kTempInfix) return false;
  name.remove_prefix(std::strlen(kTempInfix));
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes the temporary files that writers killed before their rename left
// beside `target`. A live writer holds a lock on its temporary file from
// creation to rename, so a file whose lock can be taken has no writer any
// more. Best effort: what cannot be examined is left alone.
void RemoveStaleTemps(const std::string& target, const std::string& own_temp) {
  const std::string dir = core::Dir(target);
  const std::string base = target.substr(target.rfind('/') + 1);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsTempName(entry->d_name, base)) stale.push_back(core::JoinPath({dir, entry->d_name}));
  }
  ::closedir(listing);
  for (const std::string& path : stale) {
    if (path == own_temp) continue;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
    // Still the same file under that name: not renamed into place meanwhile.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && SameFile(named, held)) (void)::unlink(path.c_str());
  }
}

// Creates this process's temporary file (mode 0600) and locks it, so that
// no other writer takes it for a stale one. Fails like open(2).
core::Result<int> CreateLockedTemp(const std::string& tmp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    Fd fd(::open(tmp.c_str(), kFlags, kFileMode));
    if (!fd.valid() && errno == EEXIST) {
      (void)::unlink(tmp.c_str());  // left over from an earlier process with this id
      fd.Reset(::open(tmp.c_str(), kFlags, kFileMode));
    }
    if (!fd.valid()) return core::Failure{SysError("open", tmp, errno), {}};
    if (::flock(fd.get(), LOCK_EX) != 0) return core::Failure{SysError("lock", tmp, errno), {}};
    // A cleaner may have locked and removed the new file before we locked it.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && SameFile(held, named)) {
      return fd.Release();
    }
  }
  return core::Failure{SysError("open", tmp, EAGAIN), {}};
}

// Replaces `path` with `bytes` atomically: a temporary file in the same
// directory (mode 0600, locked while it is written) is written, flushed to
// disk and renamed over the target, and the directory is flushed so the
// rename itself survives a crash. Temporary files of writers that were
// killed before their rename are removed first. When `path` is a symlink,
// its target is replaced. The owner of a replaced file is kept; a new file
// goes to the app user. Owners are only set when running as root. Holds the
// exit guard throughout, so an interrupt waits for the write to end.
core::Status WriteAtomically(const std::string& path, std::string_view bytes) {
  const core::ExitGuardLock guard;

  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
      target = real;
      std::free(real);
    }
  }

  std::optional<std::pair<uid_t, gid_t>> owner;
  if (IsRoot()) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      owner.emplace(st.st_uid, st.st_gid);
    } else {
      owner.emplace(static_cast<uid_t>(kDefaultAppId), static_cast<gid_t>(kDefaultAppId));
    }
  }

  // One name per process: writes within a process are sequential (main
  // thread), and two processes never share a temporary file.
  const std::string tmp = fmt::format("{}{}{}", target, kTempInfix, ::getpid());
  RemoveStaleTemps(target, tmp);
  auto created = CreateLockedTemp(tmp);
  if (!created) return created.status();
  Fd fd(*created);

  bool renamed = false;
  struct RemoveTemp {
    const std::string& tmp;
    const bool& renamed;
    ~RemoveTemp() {
      if (!renamed) (void)::unlink(tmp.c_str());
    }
  } remove_temp{tmp, renamed};

  if (::fchmod(fd.get(), kFileMode) != 0) return core::Fail(SysError("chmod", tmp, errno));
  if (owner && ::fchown(fd.get(), owner->first, owner->second) != 0) {
    return core::Fail(SysError("chown", tmp, errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(SysError("write", tmp, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return core::Fail(SysError("sync", tmp, errno));
  // Renamed while still open, so the lock keeps cleaners away until the
  // temporary name is gone.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return core::Fail(SysError("rename", tmp, errno));
  renamed = true;
  if (fd.Close() != 0) return core::Fail(SysError("close", target, errno));

  const std::string dir = core::Dir(target);
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return core::Fail(SysError("open", dir, errno));
  // Some file systems cannot flush a directory (EINVAL); there is nothing
  // more to do on those.
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL) return core::Fail(SysError("sync", dir, errno));
  return {};
}

// The process-wide store.
class Store {
 public:
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }

  core::Status Open(const std::string& home) {
    if (home.empty()) return core::Fail(kHomeDirError, {kHomeDirHint});
    dir_ = core::JoinPath({home, kDirName});
    file_ = core::JoinPath({dir_, kFileName});

    if (auto s = PrepareDir(); !s) return s;
    auto read = ReadConfigFile(file_);
    if (!read) return read.status();
    auto own_form = Parse(read->bytes);
    if (!own_form) return own_form.status();
    loaded_ = true;
    // A file that is already what the store writes needs no rewriting when
    // it holds the fixed keys: starting is not a change, so commands such as
    // --help never touch the disk.
    if (*own_form && Holds(kAppGid, kDefaultAppId) && Holds(kAppUid, kDefaultAppId) &&
        Holds(kAppUser, std::string(kDefaultAppUser))) {
      return {};
    }

    Put(kAppGid, kDefaultAppId);
    Put(kAppUid, kDefaultAppId);
    Put(kAppUser, std::string(kDefaultAppUser));
    auto bytes = Serialize();
    if (!bytes) return bytes.status();
    // Starting is not a change: leave the file alone when it already says
    // exactly this, so that commands such as --help never touch the disk.
    if (read->exists && *bytes == read->bytes) return {};
    return Write(*bytes, Fallback::kCreateWhenMissing);
  }

  core::Status Set(const Values& values, Fallback fallback) {
    if (!loaded_) return core::Fail("the configuration is not loaded");
    for (const auto& entry : values) {
      std::visit([&](const auto& v) { Put(entry.first, v); }, entry.second);
    }
    auto bytes = Serialize();
    if (!bytes) return bytes.status();
    return Write(*bytes, fallback);
  }

  // What a file holding `bytes` is rewritten to, without the keys Open
  // adds; `file` names it in errors.
  static core::Result<std::string> Rewrite(std::string file, const std::string& bytes) {
    Store store;
    store.file_ = std::move(file);
    if (auto s = store.Parse(bytes); !s) return s.failure();
    return store.Serialize();
  }

  [[nodiscard]] std::string GetString(const std::string& key) const {
    const auto it = values_.find(core::AsciiLower(key));
    if (it == values_.end()) return "";
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&it->second)) return std::to_string(*number);
    const auto& node = std::get<YAML::Node>(it->second);
    return node.IsScalar() ? node.Scalar() : "";
  }

  [[nodiscard]] std::int64_t GetInt(const std::string& key) const {
    const auto it = values_.find(core::AsciiLower(key));
    if (it == values_.end()) return 0;
    if (const auto* number = std::get_if<std::int64_t>(&it->second)) return *number;
    return ParseDecimal(GetString(key)).value_or(0);
  }

 private:
  template <typename T>
  void Put(const std::string& key, const T& value) {
    values_.insert_or_assign(core::AsciiLower(key), Stored(value));
  }

  // Whether `key` (lower case) holds `value`, of the same kind.
  template <typename T>
  [[nodiscard]] bool Holds(const std::string& key, const T& value) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return false;
    const T* held = std::get_if<T>(&it->second);
    return held != nullptr && *held == value;
  }

  // Creates the directory (one level) when missing and gives it to the app
  // user when running as root.
  [[nodiscard]] core::Status PrepareDir() const {
    struct stat st {};
    if (::stat(dir_.c_str(), &st) == 0) return {};
    if (errno != ENOENT) return core::Fail(SysError("stat", dir_, errno));
    if (::mkdir(dir_.c_str(), 0777) != 0) return core::Fail(SysError("mkdir", dir_, errno));
    if (IsRoot() && ::chown(dir_.c_str(), static_cast<uid_t>(kDefaultAppId), static_cast<gid_t>(kDefaultAppId)) != 0) {
      return core::Fail(SysError("chown", dir_, errno));
    }
    return {};
  }

  // Loads the file's mapping; keys are lower-cased. A file in the store's
  // own form is read without the YAML parser; gives whether it was one.
  [[nodiscard]] core::Result<bool> Parse(const std::string& bytes) {
    if (auto own = ReadOwnForm(bytes)) {
      values_ = std::move(*own);
      return true;
    }
    if (auto s = ParseYaml(bytes); !s) return s.failure();
    return false;
  }

  // Loads the file's mapping with the YAML parser. An empty file is an
  // empty mapping.
  [[nodiscard]] core::Status ParseYaml(const std::string& bytes) {
    values_.clear();
    YAML::Node root;
    try {
      if (CountDocuments(bytes) > 1) return core::Fail(fmt::format("parse {}: more than one document", file_));
      root = YAML::Load(bytes);
    } catch (const YAML::ParserException& e) {
      return core::Fail(
          fmt::format("parse {}: line {}, column {}: {}", file_, e.mark.line + 1, e.mark.column + 1, e.msg));
    } catch (const YAML::Exception& e) {
      return core::Fail(fmt::format("parse {}: {}", file_, e.msg));
    }
    if (root.IsNull()) return {};
    if (!root.IsMap()) return core::Fail(fmt::format("parse {}: the top level is not a mapping", file_));
    for (const auto& item : root) {
      if (!item.first.IsScalar()) return core::Fail(fmt::format("parse {}: a key is not a text", file_));
      if (!WithinDepth(item.second, 1)) {
        return core::Fail(fmt::format("parse {}: values nested too deeply", file_));
      }
      values_.insert_or_assign(core::AsciiLower(item.first.Scalar()), Classify(item.second));
    }
    return {};
  }

  // The file's bytes: keys sorted, text double-quoted (so "yes", "007" or
  // "1e3" read back as text in every reader), integers plain.
  [[nodiscard]] core::Result<std::string> Serialize() const {
    try {
      YAML::Emitter out;
      out << YAML::BeginMap;
      for (const auto& [key, value] : values_) {
        if (IsLongKey(key)) out << YAML::LongKey;
        out << YAML::Key;
        if (!IsPlainKey(key)) out << YAML::DoubleQuoted;
        out << key << YAML::Value;
        if (const auto* text = std::get_if<std::string>(&value)) {
          out << YAML::DoubleQuoted << *text;
        } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
          out << static_cast<long long>(*number);
        } else {
          const YAML::Node& node = std::get<YAML::Node>(value);
          EmitForeign(out, node, /*keep_flow=*/!HasLongKey(node));
        }
      }
      out << YAML::EndMap;
      if (!out.good()) return core::Failure{fmt::format("write {}: {}", file_, out.GetLastError()), {}};
      return std::string(out.c_str()) + "\n";
    } catch (const YAML::Exception& e) {
      return core::Failure{fmt::format("write {}: {}", file_, e.msg), {}};
    }
  }

  [[nodiscard]] core::Status Write(const std::string& bytes, Fallback fallback) const {
    auto status = WriteAtomically(file_, bytes);
    if (status || fallback == Fallback::kNone) return status;
    // One more try only when there is no file at all, to create it. When a
    // file exists, the first error is the one that explains the failure.
    struct stat st {};
    if (::lstat(file_.c_str(), &st) == 0 || errno != ENOENT) return status;
    return WriteAtomically(file_, bytes);
  }

  bool loaded_ = false;
  std::string dir_;
  std::string file_;
  std::map<std::string, Stored> values_;
};

Store& TheStore() {
  static Store store;
  return store;
}

}  // namespace

core::Status InitConfig() { return InitConfigAt(HomeDir()); }

core::Status InitConfigAt(const std::string& home) {
  Store store;
  auto status = store.Open(home);
  TheStore() = status ? std::move(store) : Store();
  return status;
}

core::Result<std::string> RewriteConfigText(const std::string& bytes) { return Store::Rewrite(kFileName, bytes); }

bool IsOwnConfigForm(const std::string& bytes) { return ReadOwnForm(bytes).has_value(); }

core::Status SetConfig(const Values& values) { return TheStore().Set(values, Fallback::kCreateWhenMissing); }

core::Status ResetConfig(const Values& values) { return TheStore().Set(values, Fallback::kNone); }

std::string GetConfigAsString(const std::string& key) { return TheStore().GetString(key); }

std::int64_t GetConfigAsInt(const std::string& key) { return TheStore().GetInt(key); }

std::string ConfigDir() {
  if (TheStore().loaded()) return TheStore().dir();
  const std::string home = HomeDir();
  return home.empty() ? "" : core::JoinPath({home, kDirName});
}

std::string ConfigFile() {
  if (TheStore().loaded()) return TheStore().file();
  const std::string dir = ConfigDir();
  return dir.empty() ? "" : core::JoinPath({dir, kFileName});
}

core::Status ChownToApp(const std::string& path) {
  if (!IsRoot()) return {};
  const std::int64_t uid = GetConfigAsInt(kAppUid);
  const std::int64_t gid = GetConfigAsInt(kAppGid);
  // -1 would mean "leave unchanged" to chown; refuse it and anything that
  // does not fit an id.
  constexpr std::int64_t kMaxId = std::numeric_limits<std::uint32_t>::max() - 1;
  if (uid < 0 || uid > kMaxId || gid < 0 || gid > kMaxId) {
    return core::Fail(fmt::format("chown {}: invalid owner {}:{}", path, uid, gid));
  }
  if (::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return core::Fail(SysError("chown", path, errno));
  }
  return {};
}

}  // namespace config
