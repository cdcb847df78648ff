/*
 * Turns command-line paths or a stream of names into items for a sink or list. A walk starts with
 * an unknown entry type, and visiting and folder walking then call each other until the tree is
 * exhausted. Device and inode pairs identify folders, so links cannot make the walk endless.
 * Failures travel as items with an error text, so one bad path does not stop the rest. The stream
 * reader instead keeps an unfinished path between reads and throws when a read fails.
 */
#include "inputs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace daxi::host {
namespace {

std::string join(const std::string& folder, const std::string& name) {
  // Avoids a doubled slash: "/" and "etc" give "/etc", while "a" and "b" give "a/b".
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

InputItem failed(const std::string& path, const std::string& error, const std::string& reason) {
  InputItem item;
  item.path = path;
  item.error = error;
  item.reason = reason;
  return item;
}

InputItem stat_failed(const std::string& path, int error) {
  const std::string text = std::string("cannot access: ") + std::strerror(error);
  return failed(path, text, text);
}

InputItem not_regular(const std::string& path) {
  return failed(path, "not a regular file", "not a regular file");
}

}  // namespace

InputItem check_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return stat_failed(path, errno);
  if (S_ISDIR(st.st_mode)) {
    return failed(path, "is a folder (give folders as arguments, not on standard input)",
                  "folder on standard input");
  }
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  InputItem item;
  item.path = path;
  return item;
}

void PathWalker::add(const std::string& path) { visit(path, DT_UNKNOWN); }

void PathWalker::visit(const std::string& path, unsigned char type) {
  // A type of regular file from the directory entry saves a stat. Symbolic links and unknown types
  // go on to stat, which follows links.
  if (type == DT_REG) {
    InputItem item;
    item.path = path;
    sink_(std::move(item));
    return;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    sink_(stat_failed(path, errno));
  } else if (S_ISDIR(st.st_mode)) {
    walk_folder(path, FolderId(st.st_dev, st.st_ino));
  } else if (S_ISREG(st.st_mode)) {
    InputItem item;
    item.path = path;
    sink_(std::move(item));
  } else {
    sink_(not_regular(path));
  }
}

void PathWalker::skip_folder(const std::string& path, const std::string& error,
                             const std::string& reason) {
  notices_.push_back(path + ": " + error);
  InputItem item = failed(path, error, reason);
  item.folder = true;
  sink_(std::move(item));
}

void PathWalker::walk_folder(const std::string& path, FolderId id) {
  // Must come before the walked_ lookup: a folder on the chain is in walked_ too, and a loop would
  // otherwise pass as a mere duplicate, with a notice but no item.
  if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) {
    skip_folder(path, "folder loop: leads back to " + walked_[id], "folder loop");
    return;
  }
  const auto seen = walked_.find(id);
  if (seen != walked_.end()) {
    // Not an error: a second link to a folder already listed in full.
    notices_.push_back(path + ": skipped, the same folder as " + seen->second);
    return;
  }
  walked_.emplace(id, path);

  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    const int error = errno;
    skip_folder(path, std::string("cannot read folder: ") + std::strerror(error),
                "unreadable folder");
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  // readdir returns null both at the end and on failure; only errno, zeroed before each call,
  // tells them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.emplace_back(entry->d_name, entry->d_type);
    }
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    skip_folder(path, std::string("cannot read folder: ") + std::strerror(error),
                "unreadable folder");
    return;
  }
  // Reading everything first means the folder is closed before recursion, so depth does not use up
  // descriptors, and a failed listing yields none of its entries.
  std::sort(entries.begin(), entries.end());

  chain_.push_back(id);
  for (const auto& [name, type] : entries) visit(join(path, name), type);
  chain_.pop_back();
}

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
    // With "x" left over and "ab\ncd" read, "xab" is added and "cd" waits for the next read.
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
  // Tested after the CR is dropped, so a blank CR LF line adds nothing.
  if (!path.empty()) paths->push_back(std::move(path));
}

}  // namespace daxi::host
