#include "watch/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/paths.h"
#include "common/stop_signals.h"

namespace daxi::host {
namespace {

const uint32_t kFolderEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// What happens to a name that may change which file the index's path is.
const uint32_t kNameEvents = IN_CREATE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
// The index's folder, when no root holds it: its names only, since every commit writes the log
// and would wake the watch for nothing.
const uint32_t kIndexFolderEvents = kNameEvents | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

long read_number(const char* file) {
  std::ifstream in(file);
  long value = -1;
  return in >> value ? value : -1;
}

// The limit that applies, as its sysctl name = its value: the system's, or a lower one of this
// user namespace, which raising the system's would not lift.
std::string watch_limit() {
  const long system = read_number("/proc/sys/fs/inotify/max_user_watches");
  const long user = read_number("/proc/sys/user/max_inotify_watches");
  if (user >= 0 && (system < 0 || user < system)) {
    return "user.max_inotify_watches = " + std::to_string(user) + ", this user namespace's";
  }
  return "fs.inotify.max_user_watches = " + (system < 0 ? "?" : std::to_string(system));
}

// How soon a root that went missing is looked at again, the first time.
const double kFirstRootLook = 0.1;

std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
}

bool is_folder(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN && type != DT_LNK) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Watcher::Watcher(const std::vector<WatchedRoot>& roots, WatchSettings settings,
                 WatchActions actions)
    : settings_(std::move(settings)), actions_(std::move(actions)) {
  for (const WatchedRoot& root : roots) roots_.push_back(Root{root.given, root.path});
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  next_rescan_ = Clock::now();
  real_roots_ = root_paths();
}

Watcher::~Watcher() {
  if (fd_ >= 0) close(fd_);
}

void Watcher::watch_roots() {
  for (Root& root : roots_) {
    struct stat st;
    // A missing root (an unmounted share), or one that is a file, is looked at again later.
    root.present = stat(root.given.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!root.present) continue;
    root.device = st.st_dev;
    root.inode = st.st_ino;
    watch_tree(root.path);
  }
  watch_index_folder(settings_.index_file);
}

// The index's folder, unless a root holds it: a deletion or a replacement of the index is seen
// at once, before a second writer could take the path.
void Watcher::watch_index_folder(const std::string& index_file) {
  if (index_wd_ >= 0) inotify_rm_watch(fd_, index_wd_);
  index_wd_ = -1;
  settings_.index_file = index_file;
  if (index_file.empty()) return;
  index_folder_ = index_file.substr(0, std::max<size_t>(index_file.find_last_of('/'), 1));
  // Added to the events of a tree's watch on the same folder (reached through a link), if any.
  const int wd = inotify_add_watch(fd_, index_folder_.c_str(), kIndexFolderEvents | IN_MASK_ADD);
  if (wd >= 0 && folders_.count(wd) == 0) index_wd_ = wd;
}

std::vector<std::string> Watcher::root_paths() const {
  std::vector<std::string> paths;
  for (const Root& root : roots_) paths.push_back(root.path);
  return paths;
}

bool Watcher::is_root(const std::string& path) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const Root& r) { return r.path == path; });
}

void Watcher::look_again_soon() {
  if (next_root_look_ != Clock::time_point::max()) return;
  root_look_seconds_ = kFirstRootLook;
  next_root_look_ = Clock::now() + seconds(kFirstRootLook);
}

void Watcher::check_roots() {
  bool changed = false;
  for (Root& root : roots_) {
    struct stat st;
    const bool present = stat(root.given.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string path = present ? real_path(root.given) : root.path;
    if (present == root.present &&
        (!present || (path == root.path && st.st_dev == root.device && st.st_ino == root.inode))) {
      continue;
    }
    // The watches below it follow the folder they were set on, wherever it went.
    if (root.present) forget_tree(root.path);
    // A root replaced in two steps (moved away, then a link or a folder put there) is missing
    // in between, and nothing watched tells when it is back: looked at again soon.
    if (root.present && !present) look_again_soon();
    const std::string before = root.path;
    root.present = present && !path.empty();
    if (!root.present) continue;
    root.path = path;
    real_roots_ = root_paths();
    root.device = st.st_dev;
    root.inode = st.st_ino;
    if (before != path) {
      actions_.say(root.given + ": now " + path + " (was " + before + ")");
      actions_.forget(before, root_paths());
    }
    watch_tree(path);
    new_folders_.insert(path);
    changed = true;
  }
  if (changed) actions_.roots_changed();
}

bool Watcher::own_file(const std::string& path, uint32_t mask) {
  if (settings_.index_file.empty() ||
      path.compare(0, settings_.index_file.size(), settings_.index_file) != 0) {
    return false;
  }
  const std::string suffix = path.substr(settings_.index_file.size());
  if (suffix.empty()) {
    if (mask & kNameEvents) index_moved_ = true;
    return true;
  }
  return suffix == "-wal" || suffix == "-shm" || suffix == "-journal";
}

void Watcher::check_index() {
  index_moved_ = false;
  std::string index_file;
  const IndexState state =
      actions_.index_replaced ? actions_.index_replaced(&index_file) : IndexState::kSame;
  if (state == IndexState::kFolderMissing) {
    // For a moment, as while a root that holds it is replaced in two steps.
    index_moved_ = true;
    look_again_soon();
  }
  if (state == IndexState::kReopened) {
    // The path may lead elsewhere now, through a root swapped for a link; and a root that holds
    // it may have been replaced since the roots were last looked at, which the workers that
    // scan it must know first.
    watch_index_folder(index_file);
    check_roots();
    for (const Root& root : roots_) {
      if (root.present) new_folders_.insert(root.path);
    }
  }
}

bool Watcher::add_watch(const std::string& folder) {
  const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
  // The index's folder, watched alone so far, is now one of the tree's.
  if (wd >= 0 && wd == index_wd_) index_wd_ = -1;
  // A folder reached again through a link has its watch already, under the path it was first
  // reached by; it is not walked again, or a link to a folder above would be walked for ever.
  if (wd >= 0) return folders_.emplace(wd, folder).second;
  if (errno == ENOSPC && !limit_reported_) {
    limit_reported_ = true;
    const std::string limit = watch_limit();
    actions_.say("cannot watch " + folder + ": the limit of inotify watches is reached (" + limit +
                 "); raise it with 'sysctl " + limit.substr(0, limit.find(' ')) +
                 "=N'. Folders not watched " + "are scanned every " +
                 std::to_string(std::lround(settings_.rescan_seconds)) + " s instead");
  }
  unwatched_.insert(folder);
  return false;
}

bool Watcher::excluded(const std::string& path, bool folder) const {
  if (settings_.rules == nullptr) return false;
  std::string root;
  for (const Root& candidate : roots_) {
    if (is_below(path, candidate.path) && candidate.path.size() > root.size()) {
      root = candidate.path;
    }
  }
  return !root.empty() && settings_.rules->explain(root, path, folder).excluded;
}

void Watcher::watch_tree(const std::string& folder, bool watched) {
  std::vector<std::string> todo = {folder};
  while (!todo.empty()) {
    const std::string current = std::move(todo.back());
    todo.pop_back();
    // A folder that cannot be watched is scanned whole, what is below it included.
    if (!(watched && current == folder) && !add_watch(current)) continue;
    DIR* dir = opendir(current.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> below;
    bool marker = false;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::string path = join_path(current, entry->d_name);
      if (settings_.rules != nullptr && PathRules::is_marker(entry->d_name)) marker = true;
      // As the walk does, a link out of the roots is not followed.
      if (is_folder(path, entry->d_type) &&
          (entry->d_type == DT_DIR || !leads_out(path, real_roots_))) {
        below.push_back(path);
      }
    }
    closedir(dir);
    if (marker) continue;
    for (std::string& path : below) {
      if (settings_.rules != nullptr) {
        std::string root;
        for (const Root& r : roots_) {
          if (is_below(path, r.path) && r.path.size() > root.size()) root = r.path;
        }
        const size_t from = root.empty() ? 0 : root.back() == '/' ? root.size() : root.size() + 1;
        if (!root.empty() &&
            settings_.rules->decide(std::string_view(path).substr(from), path, true).excluded) {
          continue;
        }
      }
      todo.push_back(std::move(path));
    }
  }
}

void Watcher::marker_changed(const std::string& folder, bool came) {
  if (came) {
    // The folder's own watch stays, to see the marker go.
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it->second != folder && is_below(it->second, folder)) {
        inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = due_.begin(); it != due_.end();) {
      it = is_below(it->first, folder) ? due_.erase(it) : std::next(it);
    }
    actions_.say(folder + ": left out, a marker file came");
    actions_.remove(folder);
  } else if (is_folder(folder, DT_UNKNOWN) && !excluded(folder, true)) {
    actions_.say(folder + ": indexed again, its marker file went");
    const bool watched = std::any_of(folders_.begin(), folders_.end(),
                                     [&](const auto& watch) { return watch.second == folder; });
    watch_tree(folder, watched);
    new_folders_.insert(folder);
  }
}

void Watcher::forget_tree(const std::string& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_below(it->second, folder)) {
      // The index's folder stays watched for the index's sake, and the index is looked at: it
      // may have gone with the tree.
      if (it->second == index_folder_) {
        index_wd_ = inotify_add_watch(fd_, index_folder_.c_str(), kIndexFolderEvents);
        index_moved_ = true;
        if (index_wd_ != it->first) inotify_rm_watch(fd_, it->first);
      } else {
        inotify_rm_watch(fd_, it->first);
      }
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = due_.begin(); it != due_.end();) {
    it = is_below(it->first, folder) ? due_.erase(it) : std::next(it);
  }
  for (auto it = unreadable_.begin(); it != unreadable_.end();) {
    it = is_below(*it, folder) ? unreadable_.erase(it) : std::next(it);
  }
}

void Watcher::rename_tree(const std::string& from, const std::string& to) {
  for (auto& [wd, folder] : folders_) {
    if (is_below(folder, from)) folder = to + folder.substr(from.size());
  }
  std::map<std::string, Clock::time_point> moved;
  for (auto it = due_.begin(); it != due_.end();) {
    if (is_below(it->first, from)) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = due_.erase(it);
    } else {
      ++it;
    }
  }
  due_.insert(moved.begin(), moved.end());
  std::set<std::string> unreadable;
  for (auto it = unreadable_.begin(); it != unreadable_.end();) {
    if (is_below(*it, from)) {
      unreadable.insert(to + it->substr(from.size()));
      it = unreadable_.erase(it);
    } else {
      ++it;
    }
  }
  unreadable_.insert(unreadable.begin(), unreadable.end());
}

void Watcher::moved_out(const std::string& path, bool folder) {
  if (folder) {
    forget_tree(path);
  } else {
    due_.erase(path);
  }
  actions_.remove(path);
}

void Watcher::handle(uint32_t mask, uint32_t cookie, const std::string& path) {
  const bool folder = (mask & IN_ISDIR) != 0;
  if (settings_.rules != nullptr) {
    const size_t slash = path.rfind('/');
    if (!folder && slash != std::string::npos && PathRules::is_marker(path.substr(slash + 1))) {
      const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
      if (mask & (IN_CREATE | IN_MOVED_TO)) marker_changed(parent, true);
      if (mask & (IN_DELETE | IN_MOVED_FROM)) marker_changed(parent, false);
      return;
    }
    if (excluded(path, folder)) {
      // Moved from where it counted to where it does not: gone, as far as the index goes. One
      // moved the other way comes with no first half, and so reads as new.
      const auto from = moved_from_.find(cookie);
      if ((mask & IN_MOVED_TO) && from != moved_from_.end()) {
        moved_out(from->second.path, from->second.folder);
        moved_from_.erase(from);
      }
      return;
    }
  }
  const Clock::time_point now = Clock::now();
  const auto settled = now + seconds(settings_.settle_seconds);
  if (mask & IN_MOVED_FROM) {
    moved_from_[cookie] = MovedFrom{path, folder};
  } else if (mask & IN_MOVED_TO) {
    const auto from = moved_from_.find(cookie);
    if (from != moved_from_.end()) {
      if (folder) rename_tree(from->second.path, path);
      if (!folder && due_.erase(from->second.path) > 0) due_[path] = now;
      actions_.move(from->second.path, path);
      moved_from_.erase(from);
    } else if (folder) {
      watch_tree(path);
      new_folders_.insert(path);
    } else {
      due_[path] = now;
    }
  } else if (mask & IN_DELETE) {
    moved_out(path, folder);
  } else if (folder) {
    // Files made in it before its watch was set would have no event: it is scanned once watched.
    if (mask & IN_CREATE) {
      watch_tree(path);
      new_folders_.insert(path);
    } else if (mask & IN_ATTRIB) {
      attributes_changed(path);
    }
  } else if (mask & (IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
    // Each write, and each close after writing, pushes the reading back: a file written in many
    // steps, or by a program that opens it again for each, is read once, when it has settled.
    due_[path] = settled;
  }
}

// A folder that could not be read shows, once it can, the files made meanwhile, whose events
// found them unreadable: it is watched if it was not, and scanned.
void Watcher::attributes_changed(const std::string& folder) {
  const bool readable = faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
  const bool was_unwatched = unwatched_.count(folder) > 0;
  if (!readable) {
    if (!was_unwatched) unreadable_.insert(folder);
    return;
  }
  if (unreadable_.erase(folder) == 0 && !was_unwatched) return;
  if (was_unwatched) {
    unwatched_.erase(folder);
    watch_tree(folder);
  }
  new_folders_.insert(folder);
}

void Watcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  bool overflow = false;
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      if (event->wd == index_wd_) {
        if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
          if (event->mask & IN_IGNORED) index_wd_ = -1;
          index_moved_ = true;
        } else if (event->len > 0) {
          own_file(join_path(index_folder_, event->name), event->mask);
        }
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      if (event->mask & IN_IGNORED) {
        // Its folder was removed, moved away or unmounted; a root is looked at again.
        const std::string gone = folder->second;
        folders_.erase(folder);
        if (is_root(gone)) roots_moved_ = true;
        if (gone == index_folder_) index_moved_ = true;
        continue;
      }
      if (event->len == 0) {
        // The folder's own events; a root moved away, or unmounted, is looked at again.
        if (event->mask & (IN_MOVE_SELF | IN_UNMOUNT)) {
          roots_moved_ = roots_moved_ || is_root(folder->second);
        } else if (event->mask & IN_ATTRIB) {
          attributes_changed(folder->second);
        }
        continue;
      }
      const std::string path = join_path(folder->second, event->name);
      if (own_file(path, event->mask)) continue;
      handle(event->mask, event->cookie, path);
    }
  }
  // A move whose other half did not come left the roots.
  for (const auto& [cookie, from] : moved_from_) moved_out(from.path, from.folder);
  moved_from_.clear();
  if (roots_moved_) {
    roots_moved_ = false;
    check_roots();
  }
  if (index_moved_) check_index();
  if (overflow) {
    // Events were lost: the incremental scan finds what they would have said.
    actions_.say("inotify queue overflow: scanning the roots again");
    const std::vector<std::string> paths = root_paths();
    new_folders_.insert(paths.begin(), paths.end());
  }
  scan_new_folders();
}

void Watcher::scan_new_folders() {
  if (new_folders_.empty()) return;
  // A folder below another one to scan is walked with it.
  std::vector<std::string> folders;
  for (const std::string& folder : new_folders_) {
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::string& f) { return is_below(folder, f); })) {
      folders.push_back(folder);
    }
  }
  new_folders_.clear();
  actions_.scan(folders);
}

void Watcher::settle_due() {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> ready;
  for (auto it = due_.begin(); it != due_.end();) {
    if (it->second <= now) {
      ready.push_back(it->first);
      it = due_.erase(it);
    } else {
      ++it;
    }
  }
  if (!ready.empty()) actions_.read(ready);
}

int Watcher::wait_ms() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [path, when] : due_) next = std::min(next, when);
  next = std::min({next, next_rescan_, next_root_look_});
  if (next == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 24 * 3600 * 1000));
}

void Watcher::run(const volatile sig_atomic_t* stop, volatile sig_atomic_t* rescan) {
  const sigset_t blocked = stop_signals();
  sigset_t open;
  // Signals come only while waiting, so that none is lost between the check and the wait.
  sigprocmask(SIG_BLOCK, &blocked, &open);
  sigdelset(&open, SIGTERM);
  sigdelset(&open, SIGINT);
  sigdelset(&open, SIGHUP);
  while (!*stop) {
    if (*rescan) {
      *rescan = 0;
      actions_.scan(root_paths());
    }
    if (Clock::now() >= next_root_look_) {
      check_roots();
      if (index_moved_) check_index();
      scan_new_folders();
      // Ever less often while one (or the index's folder) stays missing, down to the pace of
      // --rescan.
      const bool missing = index_moved_ || std::any_of(roots_.begin(), roots_.end(),
                                                       [](const Root& r) { return !r.present; });
      root_look_seconds_ *= 2;
      next_root_look_ = missing && root_look_seconds_ < settings_.rescan_seconds
                            ? Clock::now() + seconds(root_look_seconds_)
                            : Clock::time_point::max();
    }
    if (Clock::now() >= next_rescan_) {
      // Roots replaced without an event (a mount over one) and an index replaced while its
      // folder could not be watched are found here too.
      check_roots();
      check_index();
      const std::vector<std::string> folders(unwatched_.begin(), unwatched_.end());
      unwatched_.clear();
      for (const std::string& folder : folders) {
        if (is_folder(folder, DT_UNKNOWN)) watch_tree(folder);
      }
      // Those still past the limit are in unwatched_ again, and scanned all the same.
      for (const std::string& folder : folders) {
        if (is_folder(folder, DT_UNKNOWN)) new_folders_.insert(folder);
      }
      scan_new_folders();
      next_rescan_ = Clock::now() + seconds(settings_.rescan_seconds);
    }
    settle_due();
    if (*stop) break;
    const int ms = wait_ms();
    pollfd ready = {fd_, POLLIN, 0};
    timespec timeout = {ms / 1000, (ms % 1000) * 1000000L};
    const int polled = ppoll(&ready, 1, ms < 0 ? nullptr : &timeout, &open);
    if (polled > 0) read_events();
  }
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

}  // namespace daxi::host
