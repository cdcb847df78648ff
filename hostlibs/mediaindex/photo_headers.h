// A photo's pixel size from its own header, for the files exiv2 0.27 will not open or read: GIFs
// and bitmaps too short for its type checks, OS/2 bitmap arrays, bare JPEG XL codestreams, and
// PSD, JPEG 2000, PNG, JPEG and WebP files whose other parts it finds corrupt. Every number read
// is distrusted.
#pragma once

#include <cstdint>
#include <exiv2/basicio.hpp>
#include <string>
#include <string_view>

namespace daxi::media {

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A BMP's size by the length of its info header: 16 bits each in the 12-byte header of OS/2 1.x
// and Windows 2, signed 32 bits in the others (a negative height is a top-down picture). exiv2
// reads every header as 32 bits, and the height as unsigned.
PixelSize bmp_size(Exiv2::BasicIo& io);

// The size header that follows a JPEG XL codestream's FF 0A signature: the height (in eighths when
// the first bit says so), then the width, or the width's ratio to the height.
PixelSize jxl_codestream_size(std::string_view codestream);

// The size the header of a GIF, BMP, OS/2 bitmap array, PSD, JPEG 2000, bare JPEG XL, PNG, JPEG
// or WebP file states, told by its signature; 0 by 0 for any other file.
PixelSize header_size(Exiv2::BasicIo& io);

}  // namespace daxi::media
