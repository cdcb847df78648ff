// Paths as the walk, the index and the watch build and compare them: as bytes, '/' between names.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

namespace daxi::host {

// The folder's entry `name`; the folder itself when the name is empty.
inline std::string join_path(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The path is the folder, or lies below it.
inline bool is_below(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  if (folder.empty() || path.size() <= folder.size() || path.substr(0, folder.size()) != folder) {
    return false;
  }
  return folder.back() == '/' || path[folder.size()] == '/';
}

// The path with every symbolic link, "." and ".." resolved; "" when it is not there.
inline std::string real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real != nullptr ? std::string(real.get()) : std::string();
}

}  // namespace daxi::host
