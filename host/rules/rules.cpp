#include "rules/rules.h"

#include <unistd.h>

#include <algorithm>

#include "common/paths.h"

namespace daxi::host {
namespace {

const char kDefaultOrigin[] = "built-in list (--no-default-excludes turns it off)";
const char kHiddenOrigin[] = "hidden names (--hidden indexes them)";

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) out.push_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Whether the one-character item of the pattern at `at` (a character, `?`, `[...]` or `\x`)
// matches `c`; *next is set past it.
bool item_matches(std::string_view pattern, size_t at, char c, size_t* next) {
  const char p = pattern[at];
  if (p == '?') {
    *next = at + 1;
    return true;
  }
  if (p == '\\' && at + 1 < pattern.size()) {
    *next = at + 2;
    return pattern[at + 1] == c;
  }
  if (p == '[') {
    size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool found = false;
    // A ']' right after the opening one is a member.
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
      const char low = pattern[i];
      if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
        found = found || (low <= c && c <= pattern[i + 2]);
        i += 3;
      } else {
        found = found || low == c;
        ++i;
      }
    }
    if (i < pattern.size()) {
      *next = i + 1;
      return found != negated;
    }
    // No closing ']': the '[' is itself.
  }
  *next = at + 1;
  return p == c;
}

// One name against one segment of a pattern. A star backtracks to the last one only, so that no
// name, however long, takes more than length times pattern steps.
bool name_matches(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    size_t next = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() && item_matches(pattern, p, name[n], &next)) {
      p = next;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Pattern segments against path segments; `**` is any number of folders, at least one when it
// ends the pattern ("cache/**" is what lies inside cache, not cache itself).
bool segments_match(const std::vector<std::string_view>& pattern,
                    const std::vector<std::string_view>& path) {
  // matched[i][j]: pattern[i..] matches path[j..].
  std::vector<std::vector<char>> matched(pattern.size() + 1, std::vector<char>(path.size() + 1, 0));
  matched[pattern.size()][path.size()] = 1;
  for (size_t i = pattern.size(); i-- > 0;) {
    const bool any = pattern[i] == "**";
    const bool last = i + 1 == pattern.size();
    for (size_t j = path.size() + 1; j-- > 0;) {
      if (any) {
        const bool skip = !last && matched[i + 1][j];
        const bool take = j < path.size() && (matched[i][j + 1] || matched[i + 1][j + 1]);
        matched[i][j] = skip || take;
      } else {
        matched[i][j] =
            j < path.size() && name_matches(pattern[i], path[j]) && matched[i + 1][j + 1];
      }
    }
  }
  return matched[0][0];
}

// The last characters first: most names differ from a suffix there, without a call to memcmp.
bool ends_with(std::string_view text, std::string_view end) {
  if (end.empty()) return true;
  return text.size() >= end.size() && text.back() == end.back() &&
         text.substr(text.size() - end.size()) == end;
}

// The marker in the folder that excludes it, if there is one.
Verdict marker_in(const std::string& folder) {
  for (const char* marker : kMarkerFiles) {
    const std::string file = join_path(folder, marker);
    if (access(file.c_str(), F_OK) == 0) return {true, marker, "marker file " + file, folder};
  }
  return {};
}

}  // namespace

bool rule_matches(std::string_view pattern, std::string_view below_root, std::string_view absolute,
                  bool folder) {
  if (!pattern.empty() && pattern.back() == '/') {
    if (!folder) return false;
    pattern.remove_suffix(1);
  }
  const std::vector<std::string_view> path = segments(below_root);
  if (path.empty()) return false;
  if (pattern.find('/') == std::string_view::npos) return name_matches(pattern, path.back());
  const bool rooted = pattern.front() == '/';
  const std::vector<std::string_view> parts = segments(pattern);
  return segments_match(parts, path) || (rooted && segments_match(parts, segments(absolute)));
}

PathRules::PathRules(bool default_excludes, bool index_hidden, std::vector<PathRule> given) {
  // Hidden names first, so that the built-in list's narrower rule names an AppleDouble file.
  if (!index_hidden) rules_.push_back({".*", false, kHiddenOrigin});
  if (default_excludes) rules_.insert(rules_.end(), default_rules().begin(), default_rules().end());
  rules_.insert(rules_.end(), given.begin(), given.end());
  for (const PathRule& rule : rules_) {
    std::string_view pattern = rule.pattern;
    Matcher matcher;
    matcher.folders_only = !pattern.empty() && pattern.back() == '/';
    if (matcher.folders_only) pattern.remove_suffix(1);
    const auto plain = [](std::string_view text) {
      return text.find_first_of("*?[\\/") == std::string_view::npos;
    };
    if (pattern.find('/') != std::string_view::npos) {
      matcher.kind = Matcher::Kind::kPath;
    } else if (plain(pattern)) {
      matcher.kind = Matcher::Kind::kName;
      matcher.fixed = pattern;
    } else if (pattern.size() > 1 && pattern.front() == '*' && plain(pattern.substr(1))) {
      matcher.kind = Matcher::Kind::kSuffix;
      matcher.fixed = pattern.substr(1);
    } else if (pattern.size() > 1 && pattern.back() == '*' &&
               plain(pattern.substr(0, pattern.size() - 1))) {
      matcher.kind = Matcher::Kind::kPrefix;
      matcher.fixed = pattern.substr(0, pattern.size() - 1);
    } else {
      matcher.fixed = pattern;
      const size_t last = pattern.find_last_of("*?]\\");
      if (last != std::string_view::npos) matcher.tail = pattern.substr(last + 1);
    }
    matchers_.push_back(std::move(matcher));
  }
  for (size_t i = rules_.size(); i-- > 0;) {
    if (!matchers_[i].folders_only) for_files_.push_back(i);
    for_folders_.push_back(i);
  }
}

Verdict PathRules::decide(std::string_view below_root, std::string_view absolute,
                          bool folder) const {
  Verdict verdict;
  while (!below_root.empty() && below_root.back() == '/') below_root.remove_suffix(1);
  if (below_root.empty()) return verdict;
  const size_t slash = below_root.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? below_root : below_root.substr(slash + 1);
  for (const size_t i : folder ? for_folders_ : for_files_) {
    const Matcher& matcher = matchers_[i];
    const std::string& fixed = matcher.fixed;
    bool matches = false;
    switch (matcher.kind) {
      case Matcher::Kind::kName:
        matches = name.size() == fixed.size() && name == fixed;
        break;
      case Matcher::Kind::kSuffix:
        matches = ends_with(name, fixed);
        break;
      case Matcher::Kind::kPrefix:
        matches = name.size() >= fixed.size() && name[0] == fixed[0] &&
                  name.substr(0, fixed.size()) == fixed;
        break;
      case Matcher::Kind::kGlob:
        matches = ends_with(name, matcher.tail) && name_matches(fixed, name);
        break;
      case Matcher::Kind::kPath:
        matches = rule_matches(rules_[i].pattern, below_root, absolute, folder);
        break;
    }
    if (matches) {
      verdict.excluded = !rules_[i].include;
      verdict.pattern = rules_[i].pattern;
      verdict.origin = rules_[i].origin;
      verdict.where = std::string(absolute);
      break;
    }
  }
  return verdict;
}

Verdict PathRules::explain(const std::string& root, const std::string& path, bool folder) const {
  const size_t from = !root.empty() && root.back() == '/' ? root.size() : root.size() + 1;
  const std::string below = path.size() > from ? path.substr(from) : "";
  const std::vector<std::string_view> names = segments(below);
  if (names.empty()) return folder ? marker_in(root) : Verdict();
  // The root and each folder on the way down: a marker there, or a rule on the folder, excludes
  // all that lies below it.
  std::string below_so_far;
  std::string at = root;
  for (size_t i = 0;; ++i) {
    const Verdict marker = marker_in(at);
    if (marker.excluded) return marker;
    below_so_far += (i > 0 ? "/" : "") + std::string(names[i]);
    at = join_path(at, std::string(names[i]));
    const bool last = i + 1 == names.size();
    const Verdict verdict = decide(below_so_far, at, last ? folder : true);
    if (verdict.excluded) return verdict;
    if (last) return folder && marker_in(at).excluded ? marker_in(at) : verdict;
  }
}

bool PathRules::is_marker(std::string_view name) {
  return std::any_of(std::begin(kMarkerFiles), std::end(kMarkerFiles),
                     [&](const char* marker) { return name == marker; });
}

std::string PathRules::fingerprint() const {
  std::string text;
  for (const PathRule& rule : rules_) text += (rule.include ? "+ " : "- ") + rule.pattern + "\n";
  return text;
}

ListedPaths::ListedPaths(const PathRules& rules, std::vector<std::string> roots)
    : rules_(rules), roots_(std::move(roots)) {}

std::string ListedPaths::root_of(const std::string& path) const {
  std::string root = "/";
  for (const std::string& candidate : roots_) {
    if (is_below(path, candidate) && candidate.size() > root.size()) root = candidate;
  }
  return root;
}

Verdict ListedPaths::decide(const std::string& path, bool folder) {
  const std::string root = root_of(path);
  if (path == root) return rules_.explain(root, path, folder);
  const size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (parent != last_folder_) {
    last_folder_ = parent;
    last_verdict_ = is_below(parent, root) ? rules_.explain(root, parent, true) : Verdict();
  }
  if (last_verdict_.excluded) return last_verdict_;
  const size_t from = root.back() == '/' ? root.size() : root.size() + 1;
  Verdict verdict = rules_.decide(std::string_view(path).substr(from), path, folder);
  if (!verdict.excluded && folder) {
    const Verdict marker = rules_.explain(root, path, true);
    if (marker.excluded) return marker;
  }
  return verdict;
}

const std::vector<PathRule>& default_rules() {
  static const std::vector<PathRule> kRules = {
      // Thumbnail and index caches of NASes.
      {"@eaDir/", false, kDefaultOrigin},    // Synology
      {"@__thumb/", false, kDefaultOrigin},  // QNAP
      {".@__thumb/", false, kDefaultOrigin},
      // Recycle bins and trash folders.
      {"#recycle/", false, kDefaultOrigin},  // Synology
      {"@Recycle/", false, kDefaultOrigin},  // QNAP
      {"$RECYCLE.BIN/", false, kDefaultOrigin},
      {"$Recycle.Bin/", false, kDefaultOrigin},
      {".Trash-*/", false, kDefaultOrigin},  // removable media, one per user id
      {".Trashes/", false, kDefaultOrigin},
      // Snapshots: every file once again per snapshot.
      {"#snapshot/", false, kDefaultOrigin},
      {"@Recently-Snapshot/", false, kDefaultOrigin},
      {".snapshot/", false, kDefaultOrigin},
      {".snapshots/", false, kDefaultOrigin},
      // What macOS and Windows leave on a share.
      {"._*", false, kDefaultOrigin},  // AppleDouble: a resource fork under the photo's name
      {".DS_Store", false, kDefaultOrigin},
      {".AppleDouble/", false, kDefaultOrigin},
      {".Spotlight-V100/", false, kDefaultOrigin},
      {".fseventsd/", false, kDefaultOrigin},
      {".TemporaryItems/", false, kDefaultOrigin},
      {"[Tt]humbs.db", false, kDefaultOrigin},
      {"[Dd]esktop.ini", false, kDefaultOrigin},
      {"System Volume Information/", false, kDefaultOrigin},
      {"lost+found/", false, kDefaultOrigin},
      // Version control.
      {".git/", false, kDefaultOrigin},
      {".svn/", false, kDefaultOrigin},
      // Partial downloads and editors' temporary files.
      {"*.part", false, kDefaultOrigin},
      {"*.crdownload", false, kDefaultOrigin},
      {"*.partial", false, kDefaultOrigin},
      {"*.tmp", false, kDefaultOrigin},
      {"*~", false, kDefaultOrigin},
  };
  return kRules;
}

}  // namespace daxi::host
