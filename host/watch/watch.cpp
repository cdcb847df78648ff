#include "watch/watch.h"

#include <dirent.h>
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

namespace daxi::host {
namespace {

const uint32_t kFolderEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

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

bool is_folder(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN && type != DT_LNK) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Watcher::Watcher(std::vector<std::string> roots, WatchSettings settings, WatchActions actions)
    : roots_(std::move(roots)), settings_(settings), actions_(std::move(actions)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  next_rescan_ = Clock::now();
  for (const std::string& root : roots_) real_roots_.push_back(real_path(root));
}

Watcher::~Watcher() {
  if (fd_ >= 0) close(fd_);
}

void Watcher::watch_roots() {
  for (const std::string& root : roots_) {
    if (is_folder(root, DT_UNKNOWN)) {
      watch_tree(root);
    } else {
      // A missing root (an unmounted share) is tried again with the folders past the limit.
      unwatched_.insert(root);
      missing_roots_.insert(root);
    }
  }
}

bool Watcher::add_watch(const std::string& folder) {
  const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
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
  for (const std::string& candidate : roots_) {
    if (is_below(path, candidate) && candidate.size() > root.size()) root = candidate;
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
        for (const std::string& r : roots_) {
          if (is_below(path, r) && r.size() > root.size()) root = r;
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
      inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = due_.begin(); it != due_.end();) {
    it = is_below(it->first, folder) ? due_.erase(it) : std::next(it);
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
  const auto settled = now + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(settings_.settle_seconds));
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
    }
  } else if (mask & (IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
    // Each write, and each close after writing, pushes the reading back: a file written in many
    // steps, or by a program that opens it again for each, is read once, when it has settled.
    due_[path] = settled;
  }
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
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      if (event->mask & IN_IGNORED) {
        // Its folder was removed, moved away or unmounted; a root is tried again later.
        const std::string gone = folder->second;
        folders_.erase(folder);
        if (std::find(roots_.begin(), roots_.end(), gone) != roots_.end()) {
          unwatched_.insert(gone);
          missing_roots_.insert(gone);
        }
        continue;
      }
      handle(event->mask, event->cookie,
             join_path(folder->second, event->len > 0 ? event->name : ""));
    }
  }
  // A move whose other half did not come left the roots.
  for (const auto& [cookie, from] : moved_from_) moved_out(from.path, from.folder);
  moved_from_.clear();
  if (overflow) {
    // Events were lost: the incremental scan finds what they would have said.
    actions_.say("inotify queue overflow: scanning the roots again");
    actions_.scan(roots_);
  }
  if (!new_folders_.empty()) {
    const std::vector<std::string> folders(new_folders_.begin(), new_folders_.end());
    new_folders_.clear();
    actions_.scan(folders);
  }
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
  if (!unwatched_.empty()) next = std::min(next, next_rescan_);
  if (next == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 24 * 3600 * 1000));
}

void Watcher::run(const volatile sig_atomic_t* stop, volatile sig_atomic_t* rescan) {
  sigset_t blocked;
  sigset_t open;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  // Signals come only while waiting, so that none is lost between the check and the wait.
  sigprocmask(SIG_BLOCK, &blocked, &open);
  sigdelset(&open, SIGTERM);
  sigdelset(&open, SIGINT);
  sigdelset(&open, SIGHUP);
  while (!*stop) {
    if (*rescan) {
      *rescan = 0;
      actions_.scan(roots_);
    }
    if (!unwatched_.empty() && Clock::now() >= next_rescan_) {
      const std::vector<std::string> folders(unwatched_.begin(), unwatched_.end());
      unwatched_.clear();
      bool root_back = false;
      for (auto it = missing_roots_.begin(); it != missing_roots_.end();) {
        root_back = root_back || is_folder(*it, DT_UNKNOWN);
        it = is_folder(*it, DT_UNKNOWN) ? missing_roots_.erase(it) : std::next(it);
      }
      if (root_back) actions_.root_back();
      for (const std::string& folder : folders) {
        if (is_folder(folder, DT_UNKNOWN)) {
          watch_tree(folder);
        } else {
          unwatched_.insert(folder);
        }
      }
      // Those still past the limit, or missing, are in unwatched_ again.
      for (const std::string& folder : folders) {
        if (unwatched_.count(folder) == 0 || is_folder(folder, DT_UNKNOWN)) {
          actions_.scan({folder});
        }
      }
      next_rescan_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(settings_.rescan_seconds));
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
