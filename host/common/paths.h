// Paths as the walk, the index and the watch build and compare them: as bytes, '/' between names.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The path with every link resolved; "" when it cannot be.
inline std::string real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real != nullptr ? std::string(real.get()) : std::string();
}

// Whether the folder that `path` leads to lies outside every one of the roots (given with their
// links resolved): the workers may read only below the roots, so the walk and the watch do not
// follow a link there.
inline bool leads_out(const std::string& path, const std::vector<std::string>& real_roots) {
  const std::string real = real_path(path);
  if (real.empty()) return false;
  for (const std::string& root : real_roots) {
    if (is_below(real, root)) return false;
  }
  return true;
}

}  // namespace daxi::host
