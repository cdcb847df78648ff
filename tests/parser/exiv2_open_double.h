// Stands in for exiv2's open of an already made BasicIo, which the plug-in calls: it either hands
// the call on to exiv2 or yields no image.
#pragma once

#include <string>
#include <vector>

namespace daxi_test {

struct OpenDouble {
  bool yields_no_image = false;
  std::vector<std::string> paths_opened;  // the BasicIo's path, one per call
  std::vector<bool> exiv2_lock_held;      // whether the media library's lock was, one per call
};

OpenDouble& open_double();

}  // namespace daxi_test
