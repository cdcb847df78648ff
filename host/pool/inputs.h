// What the run works on: command-line paths with their folders walked, or paths read from a
// stream. Each input becomes one task; the ones the plug-in cannot be given carry the reason.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/task.h"
#include "rules/rules.h"

namespace daxi::host {

// The path as a task: stat'ed, with an error when it is missing, a folder or not a regular file.
Task check_file(const std::string& path);

class StatThreads;

// Walks command-line paths, folders recursively in byte order of names, one task at a time: it
// holds the names of the folders on the way down, not the whole tree.
class PathWalker {
 public:
  // `notice` gets one line per folder skipped: a loop, an unreadable folder, one reached twice.
  // What `rules` exclude below a root is neither handed out nor entered, nor even stat'ed when
  // the folder's listing tells a file from a folder.
  PathWalker(std::vector<std::string> roots, std::function<void(const std::string&)> notice,
             const PathRules* rules = nullptr);
  ~PathWalker();
  PathWalker(const PathWalker&) = delete;
  PathWalker& operator=(const PathWalker&) = delete;

  // The next task; false once every path is out.
  bool next(Task* task);
  // Closes the folder held open for the stats of its names, until the next call: a worker forked
  // meanwhile inherits no descriptor of the tree.
  void release();

 private:
  using FolderId = std::pair<dev_t, ino_t>;
  struct Ahead {
    enum State : unsigned char { kNotDone, kExcluded, kDone } state = kNotDone;
    int error = 0;  // of the stat, 0 when it worked
    struct stat st {};
  };
  struct Folder {
    std::string path;
    std::vector<std::pair<std::string, unsigned char>> entries;  // name and dirent type, sorted
    size_t next = 0;
    FolderId id;
    int fd = -1;  // while it is the folder walked, and opened again by path when needed
    bool reopen_failed = false;
    // The files among the names from `ahead_from` on, stat'ed together before they are visited.
    size_t ahead_from = 0;
    std::vector<Ahead> ahead;
  };

  // Either a task to hand out (true), or a folder entered or skipped silently (false). `ahead`
  // is what was found of a file's name beforehand, or null.
  bool visit(const std::string& path, const std::string& name, unsigned char type,
             const Ahead* ahead, Task* task);
  // What was found beforehand of the folder's file at `at`, stat'ing the next names when it is
  // past them; null when it was not.
  const Ahead* stat_ahead(Folder& folder, size_t at);
  // The stat of a name of the folder walked, through its descriptor: no lookup of the whole path.
  int stat_entry(const std::string& path, const std::string& name, struct stat* st);
  bool enter_folder(const std::string& path, const std::string& name, FolderId id, Task* task);
  bool excluded(const std::string& path, bool folder) const;
  Task skip_folder(const std::string& path, const std::string& error, const char* reason);
  // The descriptor of the folder walked, opened again after release(); -1 when it cannot be.
  int top_fd();

  std::vector<std::string> roots_;
  size_t next_root_ = 0;
  std::function<void(const std::string&)> notice_;
  const PathRules* rules_;
  std::string root_;                     // of the walk in progress
  std::vector<std::string> real_roots_;  // the roots with their links resolved
  std::vector<Folder> stack_;            // the folders being walked, outermost first
  std::map<FolderId, std::string> walked_;
  std::unique_ptr<StatThreads> stat_threads_;  // made for the first folder with many files
};

// Counts the files below the roots as a walk with these rules finds them, from the folders'
// listings alone (a link counts as a file): the total of a progress. Ends early once *stop.
void count_files(const std::vector<std::string>& roots, const PathRules* rules,
                 const std::atomic<bool>& stop, std::atomic<uint64_t>* count);

// Paths from a stream, newline- or NUL-separated, read as they come.
class PathReader {
 public:
  PathReader(int fd, bool nul_separated) : fd_(fd), separator_(nul_separated ? '\0' : '\n') {}

  // One read of what is there; appends the complete paths. Returns false at the end of input,
  // throws std::runtime_error when reading fails.
  bool read_some(std::vector<std::string>* paths);

  int fd() const { return fd_; }

 private:
  void add(std::string path, std::vector<std::string>* paths) const;

  int fd_;
  char separator_;
  std::string partial_;
};

// Where a run's tasks come from. `accept` sees each task first: it tells the kind and may drop it
// (another shard's, a kind not asked for).
using Accept = std::function<bool(Task&)>;

class InputSource {
 public:
  virtual ~InputSource() = default;
  // Moves up to `limit` tasks that are ready into *tasks, without waiting.
  virtual void take(size_t limit, std::vector<Task>* tasks) = 0;
  // True once every task has been taken.
  virtual bool done() const = 0;
  // A descriptor to wait on for more tasks, or -1.
  virtual int wait_fd() const = 0;
  // Called when wait_fd() is readable.
  virtual void read_more() = 0;
};

// Command-line paths, walked as the run goes.
class WalkedPaths : public InputSource {
 public:
  WalkedPaths(std::vector<std::string> roots, Accept accept,
              std::function<void(const std::string&)> notice, const PathRules* rules = nullptr);
  // Holds no descriptor of the tree once it returns.
  void take(size_t limit, std::vector<Task>* tasks) override;
  bool done() const override { return done_; }
  int wait_fd() const override { return -1; }
  void read_more() override {}

 private:
  PathWalker walker_;
  Accept accept_;
  bool done_ = false;
};

// Paths given all at once.
class PathList : public InputSource {
 public:
  PathList(std::vector<std::string> paths, Accept accept)
      : paths_(std::move(paths)), accept_(std::move(accept)) {}
  void take(size_t limit, std::vector<Task>* tasks) override;
  bool done() const override { return next_ == paths_.size(); }
  int wait_fd() const override { return -1; }
  void read_more() override {}

 private:
  std::vector<std::string> paths_;
  Accept accept_;
  size_t next_ = 0;
};

// Paths from a descriptor, taken as they arrive so that the program works as a filter.
class StreamedPaths : public InputSource {
 public:
  StreamedPaths(int fd, bool nul_separated, Accept accept)
      : reader_(fd, nul_separated), accept_(std::move(accept)) {}
  void take(size_t limit, std::vector<Task>* tasks) override;
  bool done() const override { return at_end_ && next_ == paths_.size(); }
  int wait_fd() const override { return reader_.fd(); }
  void read_more() override;

 private:
  PathReader reader_;
  Accept accept_;
  std::vector<std::string> paths_;
  size_t next_ = 0;
  bool at_end_ = false;
};

}  // namespace daxi::host
