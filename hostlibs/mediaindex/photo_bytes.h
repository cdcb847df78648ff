// Reading a photo's bytes where exiv2 does not: ISO base media boxes (HEIF, AVIF, JPEG XL, JPEG
// 2000), from ranges of its source (bytes_at). Sizes read from the file are checked against what
// holds them.
#pragma once

#include <cstdint>
#include <exiv2/basicio.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "photo_io.h"

namespace daxi::media {

// Big-endian unsigned numbers from a box's bytes; a read past the end fails the reader.
struct BoxReader {
  std::string_view data;
  size_t at = 0;
  bool ok = true;

  uint64_t number(size_t bytes);
};

struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes `data` holds, up to the first that does not fit.
std::vector<Box> boxes_of(std::string_view data);

// The body of the first of the boxes of that type; empty when there is none.
std::string_view body_of(const std::vector<Box>& boxes, std::string_view type);

// The first `limit` bytes of the body of the file's first top-level box of that type (of a full
// box, its version and flags too); empty when there is none.
std::string top_level_box(Exiv2::BasicIo& io, std::string_view wanted, uint64_t limit);

}  // namespace daxi::media
