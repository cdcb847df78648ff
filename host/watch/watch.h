// Watch mode: follows the roots with inotify once the index is up to date, and turns what happens
// to files into the index's own steps: read a path, scan a folder, remove or move rows.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rules/rules.h"

namespace daxi::host {

// What the watcher asks of the index; each runs to its end before the next event is read.
enum class IndexState { kSame, kReopened, kFolderMissing };

struct WatchActions {
  std::function<void(const std::vector<std::string>&)> read;  // files that changed
  std::function<void(const std::vector<std::string>&)> scan;  // folders to walk incrementally
  std::function<void(const std::string&)> remove;             // a file or folder that went away
  std::function<void(const std::string&, const std::string&)> move;  // renamed within the roots
  std::function<void(const std::string&)> say;                       // a line for the user
  // A root is there again, or resolves elsewhere: workers that started before cannot read it.
  std::function<void()> roots_changed;
  // The rows below a root's former path, but those below the roots as they are now.
  std::function<void(const std::string&, const std::vector<std::string>&)> forget;
  // Whether the index file had been deleted or replaced and is open anew, with the new one's
  // real path (every root is then scanned again), or cannot be yet since its folder is missing.
  std::function<IndexState(std::string*)> index_replaced;
};

struct WatchSettings {
  double settle_seconds = 1;    // a file is read once no event came for this long
  double rescan_seconds = 300;  // how often roots are looked at and unwatched folders scanned
  std::string index_file;       // its real path: its files are never read, and its own changes told
  // What is left out: not watched, its events ignored. A folder with a marker file keeps its
  // own watch, so that the marker's removal is seen.
  const PathRules* rules = nullptr;
};

// A root as given, and the path its rows are kept under: where it resolved to.
struct WatchedRoot {
  std::string given;
  std::string path;
};

class Watcher {
 public:
  // Throws std::runtime_error when inotify cannot be had at all.
  Watcher(const std::vector<WatchedRoot>& roots, WatchSettings settings, WatchActions actions);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches every folder below the roots; call before the first scan, so that nothing that
  // happens during it is missed.
  void watch_roots();
  // Follows events until *stop is set; a set *rescan walks every root again.
  void run(const volatile sig_atomic_t* stop, volatile sig_atomic_t* rescan);

  size_t watched_folders() const { return folders_.size(); }

 private:
  using Clock = std::chrono::steady_clock;

  // What a root was found to be when last looked at; its path is kept while it is missing.
  struct Root {
    std::string given;
    std::string path;
    bool present = false;  // a folder
    dev_t device = 0;
    ino_t inode = 0;
  };
  // Looks at the roots again: one that went away is no longer watched (its rows stay); one that
  // came back, or now resolves to another folder or mount, is watched and scanned as a new root,
  // and the rows of a path it left go.
  void check_roots();
  std::vector<std::string> root_paths() const;
  bool is_root(const std::string& path) const;
  // The index's own files: never read. A change of the index file itself is noted.
  bool own_file(const std::string& path, uint32_t mask);
  void check_index();
  // Schedules a look at the roots and the index soon, then ever less often.
  void look_again_soon();
  void watch_index_folder(const std::string& index_file);

  // Watches the folder and every folder below it; folders it cannot watch are scanned from time
  // to time instead.
  void watch_tree(const std::string& folder, bool watched = false);
  bool excluded(const std::string& path, bool folder) const;
  // A marker file came or went: its folder is left out, or walked and watched again.
  void marker_changed(const std::string& folder, bool came);
  // False when the folder is not to be walked: not watched, or watched already.
  bool add_watch(const std::string& folder);
  void forget_tree(const std::string& folder);
  void rename_tree(const std::string& from, const std::string& to);
  void read_events();
  void handle(uint32_t mask, uint32_t cookie, const std::string& path);
  void attributes_changed(const std::string& folder);
  void moved_out(const std::string& path, bool folder);
  // Scans the folders gathered in new_folders_, each once.
  void scan_new_folders();
  void settle_due();
  int wait_ms() const;

  std::vector<Root> roots_;
  std::vector<std::string> real_roots_;  // their paths, as the links met in a walk are checked
  WatchSettings settings_;
  WatchActions actions_;
  int fd_ = -1;
  std::map<int, std::string> folders_;            // watch descriptor to folder
  std::map<std::string, Clock::time_point> due_;  // files to read, and when
  std::set<std::string> new_folders_;             // folders to scan once watched
  struct MovedFrom {
    std::string path;
    bool folder = false;
  };
  std::map<uint32_t, MovedFrom> moved_from_;  // by cookie, until its other half comes
  std::set<std::string> unwatched_;           // folders past the watch limit, or unreadable
  std::set<std::string> unreadable_;          // watched folders whose permissions shut us out
  std::string index_folder_;
  int index_wd_ = -1;  // the index's folder, when no root holds it
  bool roots_moved_ = false;
  bool index_moved_ = false;
  Clock::time_point next_rescan_;
  Clock::time_point next_root_look_ = Clock::time_point::max();  // while a root is missing
  double root_look_seconds_ = 0;
  bool limit_reported_ = false;
};

}  // namespace daxi::host
