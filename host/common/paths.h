// Paths as the walk, the index and the watch build and compare them: as bytes, '/' between names.
#pragma once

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

}  // namespace daxi::host
