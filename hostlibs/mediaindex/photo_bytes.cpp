#include "photo_bytes.h"

#include <algorithm>
#include <limits>

namespace daxi::media {

uint64_t BoxReader::number(size_t bytes) {
  if (data.size() - std::min(at, data.size()) < bytes) ok = false;
  if (!ok) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(data[at++]);
  return value;
}

namespace {

// An ISO base media box's header: a 32-bit size (1: a 64-bit one after the type; 0: to the end
// of what holds it) and a four-letter type. False when it does not fit in `data`.
bool next_box(BoxReader& reader, Box& box) {
  const size_t start = reader.at;
  uint64_t size = reader.number(4);
  const size_t type_at = reader.at;
  reader.number(4);
  if (size == 1) size = reader.number(8);
  if (size == 0) size = reader.data.size() - start;
  const size_t header = reader.at - start;
  if (!reader.ok || size < header || size > reader.data.size() - start) return false;
  box = {reader.data.substr(type_at, 4), reader.data.substr(reader.at, size - header)};
  reader.at = start + size;
  return true;
}

}  // namespace

std::vector<Box> boxes_of(std::string_view data) {
  std::vector<Box> boxes;
  BoxReader reader{data};
  for (Box box; next_box(reader, box);) boxes.push_back(box);
  return boxes;
}

std::string_view body_of(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return box.body;
  }
  return {};
}

std::string top_level_box(Exiv2::BasicIo& io, std::string_view wanted, uint64_t limit) {
  for (uint64_t at = 0;;) {
    const std::string header = bytes_at(io, at, 16);
    if (header.size() < 8) return {};
    uint64_t size = BoxReader{header}.number(4);
    const std::string_view type = std::string_view(header).substr(4, 4);
    uint64_t header_size = 8;
    if (size == 1) {
      if (header.size() < 16) return {};
      size = BoxReader{std::string_view(header).substr(8)}.number(8);
      header_size = 16;
    }
    // A size past any file's end would wrap the offset round to boxes already read.
    if (size < header_size || size > uint64_t{std::numeric_limits<int64_t>::max()} - at) return {};
    if (type == wanted) return bytes_at(io, at + header_size, std::min(size - header_size, limit));
    at += size;
  }
}

}  // namespace daxi::media
