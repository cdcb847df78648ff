// The extension rule both host libraries share: the text after the last dot of the path's last
// component, ASCII lower-cased, without the dot. A dot-file's leading dot does not count, and a
// component with no dot or ending in a dot has none.
#pragma once

#include <string>
#include <string_view>

#include "ascii_text.h"

namespace daxi {

inline std::string file_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return ascii_lower(name.substr(dot + 1));
}

}  // namespace daxi
