// Watch mode: follows the roots with inotify once the index is up to date, and turns what happens
// to files into the index's own steps: read a path, scan a folder, remove or move rows.
#pragma once

#include <signal.h>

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
struct WatchActions {
  std::function<void(const std::vector<std::string>&)> read;  // files that changed
  std::function<void(const std::vector<std::string>&)> scan;  // folders to walk incrementally
  std::function<void(const std::string&)> remove;             // a file or folder that went away
  std::function<void(const std::string&, const std::string&)> move;  // renamed within the roots
  std::function<void(const std::string&)> say;                       // a line for the user
  std::function<void()> root_back;  // a root that was missing is there again
};

struct WatchSettings {
  double settle_seconds = 1;    // a file is read once no event came for this long
  double rescan_seconds = 300;  // how often folders that could not be watched are scanned
  // What is left out: not watched, its events ignored. A folder with a marker file keeps its
  // own watch, so that the marker's removal is seen.
  const PathRules* rules = nullptr;
};

class Watcher {
 public:
  // Throws std::runtime_error when inotify cannot be had at all.
  Watcher(std::vector<std::string> roots, WatchSettings settings, WatchActions actions);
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
  void moved_out(const std::string& path, bool folder);
  void settle_due();
  int wait_ms() const;

  std::vector<std::string> roots_;
  std::vector<std::string> real_roots_;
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
  std::set<std::string> unwatched_;           // folders past the watch limit, or missing
  std::set<std::string> missing_roots_;       // roots that were not there, or went away
  Clock::time_point next_rescan_;
  bool limit_reported_ = false;
};

}  // namespace daxi::host
