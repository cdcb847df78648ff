// --shard K/N: which slice a path belongs to. A hash of the path rather than its position, so
// the slices stay the same whatever order or extra inputs another run sees.
#pragma once

#include <string_view>

namespace daxi::host {

// The K-th of N slices of the input, K counted from 1.
struct Shard {
  unsigned index = 1;
  unsigned count = 1;
};

bool in_shard(std::string_view path, const Shard& shard);

}  // namespace daxi::host
