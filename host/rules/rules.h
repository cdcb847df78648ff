// What gets indexed: exclude and include rules over the paths below a root, as gitignore and
// rsync read them (the last rule that matches wins), a NAS's junk as a built-in list, hidden
// names, and marker files that exclude the folder they lie in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daxi::host {

struct PathRule {
  std::string pattern;
  bool include = false;  // --include: indexed even when an earlier rule excludes it
  std::string origin;    // where the rule came from, as --explain names it
};

// What decided a path, for --explain: the rule, or the marker file, that excluded it.
struct Verdict {
  bool excluded = false;
  std::string pattern;  // the rule that matched last, or the marker's name; "" when none did
  std::string origin;
  std::string where;  // the folder the verdict fell on: the path itself or one above it
};

// Names that exclude the folder they are in, with everything below it.
inline constexpr const char* kMarkerFiles[] = {".nomedia", ".daxiignore"};

class PathRules {
 public:
  // Hidden names unless `index_hidden`, the built-in list unless `default_excludes` is false,
  // then `given` in order.
  PathRules(bool default_excludes, bool index_hidden, std::vector<PathRule> given);
  // Rules that exclude nothing.
  PathRules() : PathRules(false, true, {}) {}

  // The rules' decision on one entry met by a walk whose folders above were let in: `below_root`
  // is the path under its root ("a/b.jpg"), `absolute` the whole path.
  Verdict decide(std::string_view below_root, std::string_view absolute, bool folder) const;

  // The decision on a path whose folders above were not checked (an event, --explain): the
  // first folder above it that is excluded decides, else the path itself. `folder` is of the
  // path itself; a marker is looked for in each folder on the way, on the disk.
  Verdict explain(const std::string& root, const std::string& path, bool folder) const;

  static bool is_marker(std::string_view name);

  const std::vector<PathRule>& rules() const { return rules_; }

  // The rules as one text, which changes when any of them does.
  std::string fingerprint() const;

 private:
  // A rule made ready for the walk, which asks for each entry: most patterns are a name, a
  // suffix ("*.part") or a prefix ("._*"), told apart once here instead of globbed each time.
  struct Matcher {
    enum class Kind { kName, kSuffix, kPrefix, kGlob, kPath };
    Kind kind = Kind::kGlob;
    std::string fixed;  // the name, suffix, prefix or glob, without a trailing '/'
    std::string tail;   // of a glob: the text after its last wildcard, which a match ends with
    bool folders_only = false;
  };
  std::vector<PathRule> rules_;
  std::vector<Matcher> matchers_;  // one a rule
  // The rules that can match a file, and those that can match a folder, last first: most of
  // the built-in list is of folders, and most entries are files.
  std::vector<size_t> for_files_;
  std::vector<size_t> for_folders_;
};

// Paths named one by one (standard input, events of a watch, --explain): each decided from the
// root it lies below ("/" when none), the verdict on its folder kept for the next path in it.
class ListedPaths {
 public:
  ListedPaths(const PathRules& rules, std::vector<std::string> roots);
  // `path` absolute and normal, as the index keeps it.
  Verdict decide(const std::string& path, bool folder);
  // The root `path` lies below, the longest that holds it.
  std::string root_of(const std::string& path) const;

 private:
  const PathRules& rules_;
  std::vector<std::string> roots_;
  std::string last_folder_;
  Verdict last_verdict_;
};

// The built-in list: the caches, recycle bins, snapshots and companion files of NASes, macOS
// and Windows, and partial downloads.
const std::vector<PathRule>& default_rules();

// Whether `pattern` matches the path (segments split at '/'), as one rule would: `*` and `?` and
// `[...]` within a name, `**` across folders, a trailing '/' for folders only, a pattern without
// a '/' against the last name alone, one with a '/' against the path from the root, and one that
// begins with '/' against the path from the root or the whole absolute path.
bool rule_matches(std::string_view pattern, std::string_view below_root, std::string_view absolute,
                  bool folder);

}  // namespace daxi::host
