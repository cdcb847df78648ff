#include "photo_headers.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "photo_bytes.h"

namespace daxi::media {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An unsigned little-endian number of `bytes` bytes at `at`, which the caller has checked.
uint32_t little_endian(std::string_view data, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = bytes; i > 0; --i)
    value = value << 8 | static_cast<unsigned char>(data[at + i - 1]);
  return value;
}

// A bitmap's file header and the start of its info header.
constexpr size_t kBitmapHeader = 26;
// An OS/2 bitmap array's element header, before the element's own file header.
constexpr size_t kArrayHeader = 14;

PixelSize bitmap_size(std::string_view bitmap) {
  if (bitmap.size() < kBitmapHeader || !starts_with(bitmap, "BM")) return {};
  if (little_endian(bitmap, 14, 4) == 12) {
    return {little_endian(bitmap, 18, 2), little_endian(bitmap, 20, 2)};
  }
  const auto height = static_cast<int32_t>(little_endian(bitmap, 22, 4));
  return {little_endian(bitmap, 18, 4), height == std::numeric_limits<int32_t>::min()
                                            ? 0
                                            : static_cast<uint32_t>(height < 0 ? -height : height)};
}

// The logical screen's, which is what exiv2 and exiftool give for an animation too.
PixelSize gif_size(Exiv2::BasicIo& io) {
  const std::string header = bytes_at(io, 0, 10);
  if (header.size() < 10) return {};
  return {little_endian(header, 6, 2), little_endian(header, 8, 2)};
}

// Photoshop's header: signature, version (2 for the large format), 6 reserved bytes, the
// channels, then the height and the width, big-endian.
PixelSize psd_size(Exiv2::BasicIo& io) {
  const std::string header = bytes_at(io, 0, 22);
  BoxReader reader{header, 14};
  const auto height = static_cast<uint32_t>(reader.number(4));
  const auto width = static_cast<uint32_t>(reader.number(4));
  return reader.ok ? PixelSize{width, height} : PixelSize{};
}

// A JPEG 2000 header box holds the image header first; none comes near this.
constexpr uint64_t kMaxJp2Header = 64 << 10;

// The image header box (height, then width) in the JP2 header box, which exiftool reads even when
// a later box runs past the end of the file.
PixelSize jp2_size(Exiv2::BasicIo& io) {
  const std::string header = top_level_box(io, "jp2h", kMaxJp2Header);
  BoxReader ihdr{body_of(boxes_of(header), "ihdr")};
  const auto height = static_cast<uint32_t>(ihdr.number(4));
  const auto width = static_cast<uint32_t>(ihdr.number(4));
  return ihdr.ok ? PixelSize{width, height} : PixelSize{};
}

}  // namespace

PixelSize bmp_size(Exiv2::BasicIo& io) {
  const std::string head = bytes_at(io, 0, kArrayHeader + kBitmapHeader);
  // Of an array of bitmaps for several displays, the first.
  if (starts_with(head, "BA")) {
    return bitmap_size(std::string_view(head).substr(std::min(kArrayHeader, head.size())));
  }
  return bitmap_size(head);
}

PixelSize header_size(Exiv2::BasicIo& io) {
  struct Format {
    std::string_view signature;
    PixelSize (*size)(Exiv2::BasicIo&);
  };
  static const Format kFormats[] = {
      {"GIF87a", gif_size}, {"GIF89a", gif_size},
      {"BM", bmp_size},     {"BA", bmp_size},
      {"8BPS", psd_size},   {std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12), jp2_size},
  };
  const std::string head = bytes_at(io, 0, 12);
  for (const Format& format : kFormats) {
    if (starts_with(head, format.signature)) return format.size(io);
  }
  return {};
}

}  // namespace daxi::media
