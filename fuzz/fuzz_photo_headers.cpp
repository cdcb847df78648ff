// The media library's own photo readers, for the files exiv2 will not open, on arbitrary bytes:
// the header sizes, and BigTIFF's and CR3's tags, whose classic TIFF must read back as the same
// tags.
#include <algorithm>
#include <cstdlib>
#include <exiv2/basicio.hpp>
#include <string>
#include <vector>

#include "photo_headers.h"
#include "tiff_tags.h"

namespace {

bool same(const std::vector<daxi::media::TiffEntry>& a,
          const std::vector<daxi::media::TiffEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || a[i].type != b[i].type || a[i].count != b[i].count ||
        a[i].bytes != b[i].bytes) {
      return false;
    }
  }
  return true;
}

// The classic file holds the first directory's tags in the order of their numbers.
std::vector<daxi::media::TiffEntry> by_tag(std::vector<daxi::media::TiffEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.tag < b.tag; });
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exiv2::MemIo io(data, static_cast<long>(size));
  daxi::media::header_size(io);
  daxi::media::TiffTags tags;
  if (!daxi::media::read_tiff_tags(io, tags) && !daxi::media::read_cr3_tags(io, tags)) return 0;
  const std::string classic = daxi::media::classic_tiff(tags);
  Exiv2::MemIo again_io(reinterpret_cast<const Exiv2::byte*>(classic.data()),
                        static_cast<long>(classic.size()));
  daxi::media::TiffTags again;
  if (tags.image.empty() && tags.exif.empty()) return 0;
  if (!daxi::media::read_tiff_tags(again_io, again) || again.big_endian != tags.big_endian ||
      !same(again.image, by_tag(tags.image)) || !same(again.exif, tags.exif)) {
    std::abort();
  }
  return 0;
}
