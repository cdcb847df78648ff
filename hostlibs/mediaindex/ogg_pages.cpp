/*
 * Reads the file's tail into memory once, then moves a window backwards through that buffer and
 * turns a match into an absolute file offset.
 */
#include "ogg_pages.h"

#include <algorithm>
#include <string_view>

namespace daxi::media {

long last_page_offset(TagLib::File& file) {
  constexpr long kStep = 1024;  // TagLib's File::bufferSize()
  constexpr std::string_view kCapture = "OggS";
  const long length = file.length();
  const long tail_start = std::max(0L, length - kLongestOggPage - kStep);
  file.seek(tail_start);
  const TagLib::ByteVector tail = file.readBlock(static_cast<unsigned long>(length - tail_start));
  if (static_cast<long>(tail.size()) != length - tail_start) return kBeyondLastPage;
  // TagLib's steps: the first from a kilobyte before the end and the pattern's length past it.
  long step = kStep;
  for (long offset = length + static_cast<long>(kCapture.size());;) {
    if (offset > step) {
      offset -= step;
    } else {
      // The last window shrinks to what remains: at length 1500 the first covers 480 to 1500, this
      // one 0 to 480.
      step = offset;
      offset = 0;
    }
    // Going on would index before the buffer's first byte.
    if (offset < tail_start) return kBeyondLastPage;
    const long size = std::min(offset + step, length) - offset;
    // An empty file ends here, with offset 0.
    if (size <= 0) return -1;
    const std::string_view bytes(tail.data() + (offset - tail_start), static_cast<size_t>(size));
    const size_t found = bytes.rfind(kCapture);
    if (found != std::string_view::npos) return offset + static_cast<long>(found);
    if (offset == 0) return -1;
  }
}

}  // namespace daxi::media
