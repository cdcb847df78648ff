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

// The logical screen's, which is what exiv2 and exiftool give for an animation too. Its
// descriptor whole, as exiftool wants it: a file cut inside it is no GIF.
PixelSize gif_size(Exiv2::BasicIo& io) {
  constexpr size_t kHeaderAndScreen = 6 + 7;
  const std::string header = bytes_at(io, 0, kHeaderAndScreen);
  if (header.size() < kHeaderAndScreen) return {};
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

// The image header chunk, which a PNG must begin with: its width, then its height.
PixelSize png_size(Exiv2::BasicIo& io) {
  const std::string header = bytes_at(io, 8, 16);
  BoxReader reader{header};
  if (reader.number(4) != 13 || header.compare(4, 4, "IHDR") != 0) return {};
  reader.at = 8;
  const auto width = static_cast<uint32_t>(reader.number(4));
  const auto height = static_cast<uint32_t>(reader.number(4));
  return reader.ok ? PixelSize{width, height} : PixelSize{};
}

// A JPEG's frame header (any start-of-frame marker but the tables' C4, C8 and CC), found by
// walking the segments before it: exiv2 gives up on the whole file at a damaged Exif segment.
PixelSize jpeg_size(Exiv2::BasicIo& io) {
  constexpr int kMostSegments = 4096;
  uint64_t at = 2;  // after the start of image
  for (int segment = 0; segment < kMostSegments; ++segment) {
    const std::string head = bytes_at(io, at, 9);
    if (head.size() < 2 || static_cast<unsigned char>(head[0]) != 0xFF) return {};
    const auto marker = static_cast<unsigned char>(head[1]);
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length of their own
      at += 2;
      continue;
    }
    // The image data or its end, before any frame header: none.
    if (marker == 0xDA || marker == 0xD9) return {};
    BoxReader reader{head, 2};
    const uint64_t length = reader.number(2);
    if (!reader.ok || length < 2) return {};
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      reader.number(1);  // the sample precision
      const auto height = static_cast<uint32_t>(reader.number(2));
      const auto width = static_cast<uint32_t>(reader.number(2));
      return reader.ok ? PixelSize{width, height} : PixelSize{};
    }
    at += 2 + length;
  }
  return {};
}

// A WebP's first chunk: the canvas of the extended format (24 bits each, less one), or the
// lossless (14 bits each, less one) or lossy (14 bits each) bitstream's own header.
PixelSize webp_size(Exiv2::BasicIo& io) {
  const std::string riff = bytes_at(io, 0, 30);
  if (riff.size() < 30 || riff.compare(8, 4, "WEBP") != 0) return {};
  const std::string_view chunk = std::string_view(riff).substr(12, 4);
  if (chunk == "VP8X") {
    return {little_endian(riff, 24, 3) + 1, little_endian(riff, 27, 3) + 1};
  }
  if (chunk == "VP8L" && static_cast<unsigned char>(riff[20]) == 0x2F) {
    const uint32_t bits = little_endian(riff, 21, 4);
    return {(bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1};
  }
  if (chunk == "VP8 " && riff.compare(23, 3, "\x9D\x01\x2A") == 0) {
    return {little_endian(riff, 26, 2) & 0x3FFF, little_endian(riff, 28, 2) & 0x3FFF};
  }
  return {};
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

// Bits of a JPEG XL codestream, the least significant first.
struct BitReader {
  std::string_view data;
  size_t at = 0;
  bool ok = true;

  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++at) {
      if (at / 8 >= data.size()) ok = false;
      if (!ok) return 0;
      value |= static_cast<uint32_t>((static_cast<unsigned char>(data[at / 8]) >> (at % 8)) & 1)
               << i;
    }
    return value;
  }
};

// A JPEG XL size field: a 2-bit selector of its width in bits, then the size less one.
uint64_t jxl_dimension(BitReader& reader) {
  static constexpr int kBits[] = {9, 13, 18, 30};
  return uint64_t{reader.bits(kBits[reader.bits(2)])} + 1;
}

// A bare JPEG XL codestream, which exiv2 does not read.
PixelSize jxl_file_size(Exiv2::BasicIo& io) {
  constexpr uint64_t kSignatureAndSizeHeader = 2 + 16;
  return jxl_codestream_size(bytes_at(io, 0, kSignatureAndSizeHeader));
}

}  // namespace

PixelSize jxl_codestream_size(std::string_view codestream) {
  if (codestream.substr(0, 2) != "\xFF\x0A") return {};
  BitReader reader{codestream.substr(2)};
  const bool eighths = reader.bits(1) == 1;
  const uint64_t height = eighths ? 8 * (uint64_t{reader.bits(5)} + 1) : jxl_dimension(reader);
  struct Ratio {
    uint64_t width, height;
  };
  static constexpr Ratio kRatios[] = {{1, 1}, {12, 10}, {4, 3}, {3, 2}, {16, 9}, {5, 4}, {2, 1}};
  const uint32_t ratio = reader.bits(3);
  const uint64_t width =
      ratio == 0 ? (eighths ? 8 * (uint64_t{reader.bits(5)} + 1) : jxl_dimension(reader))
                 : height * kRatios[ratio - 1].width / kRatios[ratio - 1].height;
  if (!reader.ok || width > UINT32_MAX || height > UINT32_MAX) return {};
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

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
      {"GIF87a", gif_size},
      {"GIF89a", gif_size},
      {"BM", bmp_size},
      {"BA", bmp_size},  // an OS/2 bitmap array
      {"8BPS", psd_size},
      {std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12), jp2_size},
      {"\xFF\x0A", jxl_file_size},  // a JPEG XL codestream without boxes
      {"\x89PNG\r\n\x1A\n", png_size},
      {"\xFF\xD8\xFF", jpeg_size},
      {"RIFF", webp_size},
  };
  const std::string head = bytes_at(io, 0, 12);
  for (const Format& format : kFormats) {
    if (starts_with(head, format.signature)) return format.size(io);
  }
  return {};
}

}  // namespace daxi::media
