#include "pool/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/fork_guard.h"
#include "common/paths.h"

namespace daxi::host {

// Runs the stats of a folder's files on a few threads beside the walk's own: a stat waits
// mostly on the kernel's lookup of the name in memory, and the walk of a large tree, unchanged
// since the index was made, is mostly stats. The threads work only while the walk waits for
// them, so that no fork of the walk's thread meets one at work.
class StatThreads {
 public:
  explicit StatThreads(size_t helpers) {
    // The signals are the main thread's: they must end its waits, not these threads'.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (size_t i = 1; i <= helpers; ++i) threads_.emplace_back([this, i] { help(i); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // A thread's start cut by a fork could leave the child a lock held for ever.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return started_ == threads_.size(); });
  }

  ~StatThreads() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  size_t threads() const { return threads_.size() + 1; }

  // Runs work(thread, 0) to work(thread, count - 1) across the threads and this one, in runs of
  // a few items, `thread` 0 for this one; returns once all are done, and every thread is waiting
  // again.
  void run(size_t count, const std::function<void(size_t, size_t)>& work) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      work_ = &work;
      count_ = count;
      next_ = 0;
      working_ = threads_.size();
      ++round_;
    }
    wake_.notify_all();
    work_items(0, count, work);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return working_ == 0; });
  }

 private:
  // A run of neighbours at a time: items next to each other are written by one thread.
  void work_items(size_t thread, size_t count, const std::function<void(size_t, size_t)>& work) {
    for (size_t from = next_ += kItemsPerTake; from - kItemsPerTake < count;
         from = next_ += kItemsPerTake) {
      for (size_t i = from - kItemsPerTake; i < std::min(from, count); ++i) work(thread, i);
    }
  }

  void help(size_t thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    done_.notify_all();
    uint64_t seen = 0;
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      const std::function<void(size_t, size_t)>& work = *work_;
      const size_t count = count_;
      lock.unlock();
      work_items(thread, count, work);
      lock.lock();
      if (--working_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  size_t started_ = 0;
  bool stop_ = false;
  uint64_t round_ = 0;
  static const size_t kItemsPerTake = 16;
  const std::function<void(size_t, size_t)>* work_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_ = 0;
  size_t working_ = 0;  // threads not done with this round
};

namespace {

// The names stat'ed together, and how many files among them make it worth the threads.
const size_t kStatAhead = 512;
const size_t kStatTogetherFrom = 64;
const size_t kStatHelpers = 3;

Task failed(const std::string& path, const std::string& error, const char* reason) {
  Task task;
  task.path = path;
  task.error = error;
  task.reason = reason;
  return task;
}

Task stat_failed(const std::string& path, int error) {
  return failed(path, std::string("cannot access: ") + std::strerror(error),
                error == ENOENT || error == ENOTDIR ? reason::kNotFound : reason::kUnreadable);
}

Task not_regular(const std::string& path) {
  return failed(path, "not a regular file", reason::kNotRegular);
}

// As opendir opens a folder.
const int kFolderFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;

void close_folder(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

Task regular_file(const std::string& path, const struct stat& st) {
  Task task;
  task.path = path;
  task.file = true;
  task.stat = file_stat(st);
  return task;
}

}  // namespace

Task check_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return stat_failed(path, errno);
  if (S_ISDIR(st.st_mode)) {
    return failed(path, "is a folder (give folders as arguments, not on standard input)",
                  reason::kNotRegular);
  }
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  return regular_file(path, st);
}

PathWalker::PathWalker(std::vector<std::string> roots,
                       std::function<void(const std::string&)> notice, const PathRules* rules)
    : roots_(std::move(roots)), notice_(std::move(notice)), rules_(rules) {
  for (const std::string& root : roots_) real_roots_.push_back(real_path(root));
}

PathWalker::~PathWalker() { release(); }

void PathWalker::release() {
  for (Folder& folder : stack_) close_folder(&folder.fd);
}

int PathWalker::top_fd() {
  Folder& top = stack_.back();
  if (top.fd < 0 && !top.reopen_failed) {
    top.fd = open(top.path.c_str(), kFolderFlags);
    top.reopen_failed = top.fd < 0;
  }
  return top.fd;
}

int PathWalker::stat_entry(const std::string& path, const std::string& name, struct stat* st) {
  // A path too long to name fails by its path, as it would anywhere else.
  if (!stack_.empty() && path.size() < PATH_MAX) {
    const int fd = top_fd();
    if (fd >= 0) return fstatat(fd, name.c_str(), st, 0);
  }
  return stat(path.c_str(), st);
}

bool PathWalker::excluded(const std::string& path, bool folder) const {
  if (rules_ == nullptr || stack_.empty()) return false;
  const size_t from = !root_.empty() && root_.back() == '/' ? root_.size() : root_.size() + 1;
  return rules_->decide(std::string_view(path).substr(from), path, folder).excluded;
}

bool PathWalker::next(Task* task) {
  for (;;) {
    if (stack_.empty()) {
      if (next_root_ == roots_.size()) return false;
      root_ = roots_[next_root_++];
      if (visit(root_, root_, DT_UNKNOWN, nullptr, task)) return true;
      continue;
    }
    Folder& top = stack_.back();
    if (top.next == top.entries.size()) {
      close_folder(&top.fd);
      stack_.pop_back();
      continue;
    }
    const size_t at = top.next++;
    const auto& [name, type] = top.entries[at];
    const Ahead* ahead = type == DT_REG ? stat_ahead(top, at) : nullptr;
    if (visit(join_path(top.path, name), name, type, ahead, task)) return true;
  }
}

// `name` is the last part of `path`, in the folder walked; it goes with a folder entered.
bool PathWalker::visit(const std::string& path, const std::string& name, unsigned char type,
                       const Ahead* ahead, Task* task) {
  // A name the folder listed as something else than a file or folder needs no stat to be told.
  if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR && type != DT_LNK) {
    if (excluded(path, false)) return false;
    *task = not_regular(path);
    return true;
  }
  if (ahead != nullptr && ahead->state == Ahead::kExcluded) return false;
  if (ahead == nullptr && (type == DT_REG || type == DT_DIR) && excluded(path, type == DT_DIR)) {
    return false;
  }
  struct stat st;
  int error = 0;
  if (ahead != nullptr) {
    st = ahead->st;
    error = ahead->error;
  } else if (stat_entry(path, name, &st) != 0) {
    error = errno;
  }
  if (error != 0) {
    if (type != DT_REG && type != DT_DIR && excluded(path, false)) return false;
    *task = stat_failed(path, error);
  } else if (S_ISDIR(st.st_mode)) {
    if (type != DT_DIR && excluded(path, true)) return false;
    if (!stack_.empty() && type != DT_DIR && leads_out(path, real_roots_)) {
      notice_(path + ": not followed, a link to a folder outside the roots (give " +
              real_path(path) + " as a PATH to index it)");
      return false;
    }
    return enter_folder(path, name, FolderId(st.st_dev, st.st_ino), task);
  } else if (S_ISREG(st.st_mode)) {
    if (type != DT_REG && excluded(path, false)) return false;
    *task = regular_file(path, st);
  } else {
    if (type != DT_REG && type != DT_DIR && excluded(path, false)) return false;
    *task = not_regular(path);
  }
  return true;
}

const PathWalker::Ahead* PathWalker::stat_ahead(Folder& folder, size_t at) {
  if (at < folder.ahead_from || at >= folder.ahead_from + folder.ahead.size()) {
    // The next names, each file's exclusion decided first as visit() would: what the rules leave
    // out is not stat'ed.
    const size_t end = std::min(folder.entries.size(), at + kStatAhead);
    folder.ahead_from = at;
    folder.ahead.assign(end - at, Ahead());
    const int fd = top_fd();
    if (fd < 0) return nullptr;
    std::vector<size_t> files;
    for (size_t i = at; i < end; ++i) {
      if (folder.entries[i].second != DT_REG) continue;
      const std::string path = join_path(folder.path, folder.entries[i].first);
      // A path too long to name fails by its path, in visit().
      if (path.size() >= PATH_MAX) continue;
      if (excluded(path, false)) {
        folder.ahead[i - at].state = Ahead::kExcluded;
      } else {
        files.push_back(i);
      }
    }
    // Each thread through a descriptor of its own: threads sharing one count its uses in turn.
    std::vector<int> fds = {fd};
    const std::function<void(size_t, size_t)> stat_file = [&](size_t thread, size_t k) {
      const size_t i = files[k];
      Ahead& ahead = folder.ahead[i - at];
      const int through = fds[thread] >= 0 ? fds[thread] : fd;
      ahead.error =
          fstatat(through, folder.entries[i].first.c_str(), &ahead.st, 0) == 0 ? 0 : errno;
      ahead.state = Ahead::kDone;
    };
    if (files.size() >= kStatTogetherFrom) {
      if (stat_threads_ == nullptr) stat_threads_ = std::make_unique<StatThreads>(kStatHelpers);
      while (fds.size() < stat_threads_->threads()) fds.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
      stat_threads_->run(files.size(), stat_file);
      for (size_t t = 1; t < fds.size(); ++t) close_folder(&fds[t]);
    } else {
      for (size_t k = 0; k < files.size(); ++k) stat_file(0, k);
    }
  }
  const Ahead& ahead = folder.ahead[at - folder.ahead_from];
  return ahead.state == Ahead::kNotDone ? nullptr : &ahead;
}

Task PathWalker::skip_folder(const std::string& path, const std::string& error,
                             const char* reason) {
  notice_(path + ": " + error);
  Task task = failed(path, error, reason);
  task.folder = true;
  return task;
}

bool PathWalker::enter_folder(const std::string& path, const std::string& name, FolderId id,
                              Task* task) {
  for (const Folder& folder : stack_) {
    if (folder.id == id) {
      *task = skip_folder(path, "folder loop: leads back to " + walked_[id], reason::kFolderLoop);
      return true;
    }
  }
  const auto seen = walked_.find(id);
  if (seen != walked_.end()) {
    // Not an error: a second link to a folder already listed in full.
    notice_(path + ": skipped, the same folder as " + seen->second);
    return false;
  }
  walked_.emplace(id, path);

  // Opened in the folder walked, and kept open for the stats of its own names.
  const int parent = !stack_.empty() && path.size() < PATH_MAX ? top_fd() : -1;
  const int fd =
      parent >= 0 ? openat(parent, name.c_str(), kFolderFlags) : open(path.c_str(), kFolderFlags);
  const int listing = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    const int error = errno;
    if (listing >= 0) close(listing);
    if (fd >= 0) close(fd);
    *task = skip_folder(path, std::string("cannot read folder: ") + std::strerror(error),
                        reason::kUnreadable);
    return true;
  }
  Folder folder;
  folder.path = path;
  folder.id = id;
  folder.fd = fd;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      folder.entries.emplace_back(entry->d_name, entry->d_type);
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    close_folder(&folder.fd);
    *task = skip_folder(path, std::string("cannot read folder: ") + std::strerror(error),
                        reason::kUnreadable);
    return true;
  }
  // A marker file leaves out the folder it lies in, with all below.
  if (rules_ != nullptr &&
      std::any_of(folder.entries.begin(), folder.entries.end(),
                  [](const auto& e) { return PathRules::is_marker(e.first); })) {
    close_folder(&folder.fd);
    return false;
  }
  std::sort(folder.entries.begin(), folder.entries.end());
  // One folder open at a time: the one above opens again by its path once this one is done.
  if (!stack_.empty()) close_folder(&stack_.back().fd);
  stack_.push_back(std::move(folder));
  return false;
}

WalkedPaths::WalkedPaths(std::vector<std::string> roots, Accept accept,
                         std::function<void(const std::string&)> notice, const PathRules* rules)
    : walker_(std::move(roots), std::move(notice), rules), accept_(std::move(accept)) {}

void WalkedPaths::take(size_t limit, std::vector<Task>* tasks) {
  const size_t end = tasks->size() + limit;
  Task task;
  while (tasks->size() < end) {
    if (!walker_.next(&task)) {
      done_ = true;
      break;
    }
    if (accept_(task)) tasks->push_back(std::move(task));
  }
  walker_.release();
}

void count_files(const std::vector<std::string>& roots, const PathRules* rules,
                 const std::atomic<bool>& stop, std::atomic<uint64_t>* count) {
  for (const std::string& root : roots) {
    const size_t from = !root.empty() && root.back() == '/' ? root.size() : root.size() + 1;
    std::vector<std::string> folders = {root};
    while (!folders.empty() && !stop) {
      // A folder at a time, so that a fork waits for one listing at most.
      const ForkGuard working;
      const std::string folder = std::move(folders.back());
      folders.pop_back();
      DIR* dir = opendir(folder.c_str());
      if (dir == nullptr) {
        if (folder == root && errno == ENOTDIR) ++*count;
        continue;
      }
      std::vector<std::string> below;
      uint64_t files = 0;
      bool marker = false;
      while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        marker = marker || (rules != nullptr && PathRules::is_marker(name));
        const std::string path = join_path(folder, name);
        const bool is_folder = entry->d_type == DT_DIR;
        if (rules != nullptr &&
            rules->decide(std::string_view(path).substr(from), path, is_folder).excluded) {
          continue;
        }
        if (is_folder) {
          below.push_back(path);
        } else {
          ++files;
        }
      }
      closedir(dir);
      if (marker) continue;
      *count += files;
      folders.insert(folders.end(), below.begin(), below.end());
    }
  }
}

void PathList::take(size_t limit, std::vector<Task>* tasks) {
  const size_t end = tasks->size() + limit;
  while (tasks->size() < end && next_ < paths_.size()) {
    Task task = check_file(paths_[next_++]);
    if (accept_(task)) tasks->push_back(std::move(task));
  }
}

void StreamedPaths::take(size_t limit, std::vector<Task>* tasks) {
  const size_t end = tasks->size() + limit;
  while (tasks->size() < end && next_ < paths_.size()) {
    Task task = check_file(paths_[next_++]);
    if (accept_(task)) tasks->push_back(std::move(task));
  }
  if (next_ == paths_.size()) {
    paths_.clear();
    next_ = 0;
  }
}

void StreamedPaths::read_more() { at_end_ = !reader_.read_some(&paths_); }

bool PathReader::read_some(std::vector<std::string>* paths) {
  char buffer[65536];
  ssize_t n = 0;
  do {
    n = read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
  if (n == 0) {
    // The end of input ends the last path even without a separator.
    if (!partial_.empty()) add(std::move(partial_), paths);
    partial_.clear();
    return false;
  }
  size_t start = 0;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    if (buffer[i] != separator_) continue;
    partial_.append(buffer + start, i - start);
    add(std::move(partial_), paths);
    partial_.clear();
    start = i + 1;
  }
  partial_.append(buffer + start, static_cast<size_t>(n) - start);
  return true;
}

void PathReader::add(std::string path, std::vector<std::string>* paths) const {
  // Lists written on Windows end their lines in CR LF; -0 keeps every byte.
  if (separator_ == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
  if (!path.empty()) paths->push_back(std::move(path));
}

}  // namespace daxi::host
