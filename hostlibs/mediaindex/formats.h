// The formats the media library reads, one row per extension: the reader that reads it (and so
// its kind), whether that reader needs libavformat, and the demuxer libavformat is handed for it.
// The kind predicates, the choice of reader and the answer on libavformat all come from the row,
// so that none of them can take a file for another format than the others do.
#pragma once

#include <cstddef>
#include <string_view>

#include "daxi_media_library.h"

namespace daxi::media {

enum class Reader {
  kAudio,      // TagLib, and libavformat for what it leaves open
  kMpegAudio,  // kAudio, with TagLib's MPEG reader kept to the frames between junk and tags
  kM3u,        // UTF-8 or Windows-1252 by what the bytes allow
  kM3u8,       // UTF-8 whatever the bytes
  kPls,
  kXmlPlaylist,  // XSPF or WPL, told by the root element
  kPhoto,
  kVideo,
};

constexpr daxi_index_kind kind_of(Reader reader) {
  switch (reader) {
    case Reader::kAudio:
    case Reader::kMpegAudio:
      return DAXI_INDEX_KIND_MUSIC;
    case Reader::kM3u:
    case Reader::kM3u8:
    case Reader::kPls:
    case Reader::kXmlPlaylist:
      return DAXI_INDEX_KIND_PLAYLIST;
    case Reader::kPhoto:
      return DAXI_INDEX_KIND_PHOTO;
    case Reader::kVideo:
      return DAXI_INDEX_KIND_VIDEO;
  }
  return DAXI_INDEX_KIND_NONE;
}

// A libavformat demuxer of the format, named so that libavformat need not probe every demuxer's
// header check. The audio reader names it only for a file whose bytes at `at` are `magic` (or
// that TagLib read as the format); a file the demuxer refuses is probed after all.
struct Demuxer {
  const char* name = nullptr;
  size_t at = 0;
  std::string_view magic = {};
};

// Bytes enough for the farthest magic of the table (a tracker module's at 1080).
inline constexpr size_t kMagicReach = 1084;

struct Format {
  std::string_view extension;  // lower case, without the dot
  Reader reader;
  daxi_index_avformat avformat;
  // One for each signature a format may start with, the first one tried first.
  Demuxer demuxers[2] = {};
};

// The row of an extension in any letter case, with or without one leading dot; nullptr for one
// the library does not read.
const Format* format_of(const char* extension);

}  // namespace daxi::media
