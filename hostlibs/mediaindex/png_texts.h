// The text chunks of a PNG image (tEXt, zTXt, iTXt), of which exiv2 0.27 reads the description
// alone.
#pragma once

#include <cstdint>
#include <exiv2/basicio.hpp>
#include <string>

namespace daxi::media {

struct PngTexts {
  std::string title;
  std::string comment;
};

// The first non-empty "Title" and "Comment" texts of the PNG image that starts at `at` in the
// source, valid UTF-8 (tEXt and zTXt are Latin-1, iTXt UTF-8). Empty when there are none.
PngTexts png_texts(Exiv2::BasicIo& io, uint64_t at = 0);

// The PNG image a PGF file keeps its tags in, after its header; 0 when there is none.
uint64_t pgf_png_offset(Exiv2::BasicIo& io);

}  // namespace daxi::media
