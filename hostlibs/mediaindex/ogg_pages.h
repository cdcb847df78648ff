// An Ogg stream's last page, found as TagLib finds it but in one read of the file's end.
#pragma once

#include <taglib/tfile.h>

namespace daxi::media {

// The longest Ogg page: a header of 255 segments, and 255 bytes in each.
inline constexpr long kLongestOggPage = 27 + 255 + 255 * 255;

// What last_page_offset returns when the search would go on before the bytes a page can reach.
inline constexpr long kBeyondLastPage = -2;

// Where TagLib's search for an Ogg stream's last page (File::rfind of "OggS") finds it: the same
// kilobyte steps back from the end, each searched on its own (a capture pattern across two steps
// is not seen), but in one read and at the speed of std::string_view rather than TagLib's byte
// by byte search, some 40 µs over the 40-60 KiB pages of FLAC. -1 when there is none;
// kBeyondLastPage when the search would go on before the last kLongestOggPage bytes and a step.
long last_page_offset(TagLib::File& file);

}  // namespace daxi::media
