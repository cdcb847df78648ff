// --shard K/N: which slice a path belongs to. A hash of the path rather than its position, so
// the slices stay the same whatever order or extra inputs another run sees.
#pragma once

#include <string_view>

#include "options.h"

namespace daxi::host {

bool in_shard(std::string_view path, const Shard& shard);

}  // namespace daxi::host
