#include "tiff_tags.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "photo_bytes.h"

namespace daxi::media {

namespace {

// No photo's directory comes near these; beyond them a file is damaged or hostile.
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kMaxValueBytes = 4 << 20;  // one tag's, an XMP packet or an ICC profile
constexpr uint64_t kMaxTagBytes = 16 << 20;   // all tags'

constexpr uint16_t kExifPointer = 34665;

// Tags whose values are places in the file or hold them: copied elsewhere they would point at
// other bytes.
constexpr uint16_t kPlaces[] = {
    273,   279,  // StripOffsets, StripByteCounts
    288,   289,  // FreeOffsets, FreeByteCounts
    324,   325,  // TileOffsets, TileByteCounts
    330,         // SubIFDs
    513,   514,  // JPEGInterchangeFormat, JPEGInterchangeFormatLength
    34853,       // GPSInfo
    37500,       // MakerNote, whose directories count from the file's start
    40965,       // InteroperabilityIFD
    50740,       // DNGPrivateData
};

enum Type : uint16_t {
  kLong = 4,
  kSLong = 9,
  kIfd = 13,
  kLong8 = 16,
  kSLong8 = 17,
  kIfd8 = 18,
};

// Bytes of one value of a type, 0 for a type TIFF does not define.
uint64_t type_size(uint16_t type) {
  static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

struct Layout {
  bool big = false;  // BigTIFF: 64-bit counts and offsets
  bool big_endian = false;
  size_t count_size() const { return big ? 8 : 2; }
  size_t entry_size() const { return big ? 20 : 12; }
  size_t field_size() const { return big ? 8 : 4; }  // an entry's count, and its value or offset
};

uint64_t number(std::string_view data, size_t at, size_t bytes, bool big_endian) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const size_t from = big_endian ? at + i : at + bytes - 1 - i;
    value = value << 8 | static_cast<unsigned char>(data[from]);
  }
  return value;
}

void append_number(std::string& out, uint64_t value, size_t bytes, bool big_endian) {
  for (size_t i = 0; i < bytes; ++i) {
    const size_t shift = 8 * (big_endian ? bytes - 1 - i : i);
    out += static_cast<char>(value >> shift & 0xFF);
  }
}

// BigTIFF's 64-bit numbers as classic TIFF's 32-bit ones; false when one does not fit.
bool narrow(TiffEntry& entry, bool big_endian) {
  if (entry.type != kLong8 && entry.type != kSLong8) return true;
  const bool is_signed = entry.type == kSLong8;
  std::string narrowed;
  for (size_t at = 0; at < entry.bytes.size(); at += 8) {
    const uint64_t value = number(entry.bytes, at, 8, big_endian);
    const auto as_signed = static_cast<int64_t>(value);
    if (is_signed ? as_signed < std::numeric_limits<int32_t>::min() ||
                        as_signed > std::numeric_limits<int32_t>::max()
                  : value > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    append_number(narrowed, value & 0xFFFFFFFF, 4, big_endian);
  }
  entry.type = is_signed ? kSLong : kLong;
  entry.bytes = std::move(narrowed);
  return true;
}

struct Directory {
  std::vector<TiffEntry> entries;
  uint64_t exif_at = 0;  // where its Exif pointer points, 0 for none
};

// The entries of the directory at `at`; false when its entry table does not fit in the file.
bool read_directory(Exiv2::BasicIo& io, const Layout& layout, uint64_t at, uint64_t& budget,
                    Directory& directory) {
  const std::string count = bytes_at(io, at, layout.count_size());
  if (count.size() != layout.count_size()) return false;
  const uint64_t entries = number(count, 0, count.size(), layout.big_endian);
  if (entries == 0 || entries > kMaxEntries) return false;
  const std::string table = bytes_at(io, at + count.size(), entries * layout.entry_size());
  if (table.size() != entries * layout.entry_size()) return false;
  for (size_t start = 0; start < table.size(); start += layout.entry_size()) {
    const auto field = [&](size_t at_in_entry, size_t bytes) {
      return number(table, start + at_in_entry, bytes, layout.big_endian);
    };
    TiffEntry entry;
    entry.tag = static_cast<uint16_t>(field(0, 2));
    entry.type = static_cast<uint16_t>(field(2, 2));
    const uint64_t values = field(4, layout.field_size());
    const size_t value_at = 4 + layout.field_size();
    const uint64_t size = type_size(entry.type);
    if (size == 0 || values == 0 || values > kMaxValueBytes / size) continue;
    const uint64_t bytes = values * size;
    if (bytes <= layout.field_size()) {
      entry.bytes = table.substr(start + value_at, bytes);
    } else {
      if (bytes > budget) continue;
      entry.bytes = bytes_at(io, field(value_at, layout.field_size()), bytes);
      if (entry.bytes.size() != bytes) continue;
      budget -= bytes;
    }
    if (entry.tag == kExifPointer) {
      if (values == 1) directory.exif_at = number(entry.bytes, 0, size, layout.big_endian);
      continue;
    }
    const bool is_place =
        std::find(std::begin(kPlaces), std::end(kPlaces), entry.tag) != std::end(kPlaces);
    if (is_place || entry.type == kIfd || entry.type == kIfd8) continue;
    if (!narrow(entry, layout.big_endian)) continue;
    entry.count = static_cast<uint32_t>(entry.bytes.size() / type_size(entry.type));
    directory.entries.push_back(std::move(entry));
  }
  return true;
}

// Classic TIFF's directory of these entries at `at`, its values after it; `out` ends at `at`.
void write_directory(std::string& out, const std::vector<TiffEntry>& entries, bool big_endian) {
  const auto at = out.size();
  uint64_t values_at = at + 2 + 12 * entries.size() + 4;
  std::string values;
  append_number(out, entries.size(), 2, big_endian);
  for (const TiffEntry& entry : entries) {
    append_number(out, entry.tag, 2, big_endian);
    append_number(out, entry.type, 2, big_endian);
    append_number(out, entry.count, 4, big_endian);
    if (entry.bytes.size() <= 4) {
      out += entry.bytes;
      out.append(4 - entry.bytes.size(), '\0');
      continue;
    }
    append_number(out, values_at + values.size(), 4, big_endian);
    values += entry.bytes;
    // Values begin on a word boundary.
    if (values.size() % 2 != 0) values += '\0';
  }
  append_number(out, 0, 4, big_endian);  // no next directory
  out += values;
}

uint64_t directory_size(const std::vector<TiffEntry>& entries) {
  uint64_t size = 2 + 12 * entries.size() + 4;
  for (const TiffEntry& entry : entries) {
    if (entry.bytes.size() > 4) size += entry.bytes.size() + entry.bytes.size() % 2;
  }
  return size;
}

}  // namespace

bool is_big_tiff(Exiv2::BasicIo& io) {
  const std::string header = bytes_at(io, 0, 4);
  return header == std::string_view("II\x2B\0", 4) || header == std::string_view("MM\0\x2B", 4);
}

bool read_tiff_tags(Exiv2::BasicIo& io, TiffTags& tags) {
  const std::string header = bytes_at(io, 0, 16);
  if (header.size() < 8 || (header.compare(0, 2, "II") != 0 && header.compare(0, 2, "MM") != 0)) {
    return false;
  }
  Layout layout;
  layout.big_endian = header[0] == 'M';
  const uint64_t magic = number(header, 2, 2, layout.big_endian);
  uint64_t first;
  if (magic == 42) {
    first = number(header, 4, 4, layout.big_endian);
  } else if (magic == 43 && header.size() == 16 && number(header, 4, 2, layout.big_endian) == 8 &&
             number(header, 6, 2, layout.big_endian) == 0) {
    layout.big = true;
    first = number(header, 8, 8, layout.big_endian);
  } else {
    return false;
  }
  uint64_t budget = kMaxTagBytes;
  Directory image;
  if (!read_directory(io, layout, first, budget, image)) return false;
  Directory exif;
  // A damaged Exif directory costs only its own tags.
  if (image.exif_at != 0 && image.exif_at != first) {
    read_directory(io, layout, image.exif_at, budget, exif);
  }
  tags = {layout.big_endian, std::move(image.entries), std::move(exif.entries), {}};
  return true;
}

bool read_cr3_tags(Exiv2::BasicIo& io, TiffTags& tags) {
  // The movie box holds the tags' boxes, the track headers and sample tables; the pictures are in
  // the media data box after it.
  constexpr uint64_t kMaxMovie = 16 << 20;
  static constexpr std::string_view kCanonBoxes(
      "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
  if (bytes_at(io, 4, 8) != "ftypcrx ") return false;
  const std::string movie = top_level_box(io, "moov", kMaxMovie);
  std::string_view canon;
  for (const Box& box : boxes_of(movie)) {
    if (box.type == "uuid" && box.body.substr(0, kCanonBoxes.size()) == kCanonBoxes) {
      canon = box.body.substr(kCanonBoxes.size());
    }
  }
  const std::vector<Box> boxes = boxes_of(canon);
  const auto tiff_in = [&](std::string_view type, TiffTags& in) {
    const std::string_view body = body_of(boxes, type);
    Exiv2::MemIo file(reinterpret_cast<const Exiv2::byte*>(body.data()),
                      static_cast<long>(body.size()));
    return read_tiff_tags(file, in);
  };
  TiffTags image;
  if (!tiff_in("CMT1", image)) return false;
  TiffTags exif;
  // Its values are in its own byte order, which the one written must keep.
  const bool has_exif = tiff_in("CMT2", exif) && exif.big_endian == image.big_endian;
  TiffTags note;
  tiff_in("CMT3", note);
  tags = {image.big_endian, std::move(image.image),
          has_exif ? std::move(exif.image) : std::vector<TiffEntry>(), std::move(note.image)};
  return true;
}

std::string classic_tiff(const TiffTags& tags) {
  std::string out = tags.big_endian ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
  append_number(out, 8, 4, tags.big_endian);
  std::vector<TiffEntry> image = tags.image;
  if (!tags.exif.empty()) {
    TiffEntry pointer{kExifPointer, kLong, 1, {}};
    image.push_back(pointer);
    const uint64_t exif_at = 8 + directory_size(image);
    append_number(image.back().bytes, exif_at, 4, tags.big_endian);
  }
  std::stable_sort(image.begin(), image.end(),
                   [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  write_directory(out, image, tags.big_endian);
  if (!tags.exif.empty()) write_directory(out, tags.exif, tags.big_endian);
  return out;
}

}  // namespace daxi::media
