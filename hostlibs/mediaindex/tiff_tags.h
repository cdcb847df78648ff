// BigTIFF, which exiv2 0.27 does not read, and Canon's CR3 where it finds one corrupt: the tags of
// the first image directory and of the Exif directory, written out again as a classic TIFF that
// exiv2 then reads as it reads any other.
// Every count and offset read from the file is checked against the file and against limits.
#pragma once

#include <cstdint>
#include <exiv2/basicio.hpp>
#include <string>
#include <vector>

namespace daxi::media {

// One tag as classic TIFF stores it: `bytes` holds `count` values of `type`, in the file's order.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::string bytes;
};

struct TiffTags {
  bool big_endian = false;
  std::vector<TiffEntry> image;  // the first directory's, without pointers into the file
  std::vector<TiffEntry> exif;
  std::vector<TiffEntry> maker_note;  // a CR3's: Canon's maker note directory, in its CMT3 box
};

// Whether the file begins as a BigTIFF does.
bool is_big_tiff(Exiv2::BasicIo& io);

// The tags of a TIFF or BigTIFF file's first directory and of its Exif directory, BigTIFF's
// 64-bit numbers turned into 32-bit ones where they fit. Tags whose values are places in the
// file (strips, tiles, sub-images, a maker note's inner offsets) are left out; so is a tag whose
// values lie outside the file. False when the file is no TIFF or its first directory cannot be
// read.
bool read_tiff_tags(Exiv2::BasicIo& io, TiffTags& tags);

// A CR3's tags: Canon keeps its first directory, its Exif directory and its maker note as three
// classic TIFF files in boxes of its own. False for any other file.
bool read_cr3_tags(Exiv2::BasicIo& io, TiffTags& tags);

// A classic TIFF file holding these tags and nothing else.
std::string classic_tiff(const TiffTags& tags);

}  // namespace daxi::media
