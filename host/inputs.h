// What the run works on: command-line paths with their folders walked, or paths read from a
// stream. Each input becomes one item; the ones the plug-in cannot be given carry the reason.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace daxi::host {

struct InputItem {
  std::string path;
  std::string error;    // non-empty: not handed to the plug-in, and why
  std::string reason;   // the error's heading in the summary
  bool folder = false;  // a folder that the walk skipped
};

// The file as an item: an error when it is missing, a folder or not a regular file.
InputItem check_file(const std::string& path);

// Expands command-line paths into items, folders walked recursively in byte order of names.
class PathWalker {
 public:
  explicit PathWalker(std::function<void(InputItem)> sink) : sink_(std::move(sink)) {}

  void add(const std::string& path);

  // One line per folder skipped: a loop, an unreadable folder, one reached a second time.
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  using FolderId = std::pair<dev_t, ino_t>;

  void visit(const std::string& path, unsigned char type);
  void walk_folder(const std::string& path, FolderId id);
  void skip_folder(const std::string& path, const std::string& error, const std::string& reason);

  std::function<void(InputItem)> sink_;
  std::vector<FolderId> chain_;  // the folders being walked, outermost first
  std::map<FolderId, std::string> walked_;
  std::vector<std::string> notices_;
};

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

}  // namespace daxi::host
