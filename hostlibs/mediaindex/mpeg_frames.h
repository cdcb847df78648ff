// An MPEG audio stream's length and bit rate counted from its frames, for a file whose first frame
// is no VBR header (Xing, Info, VBRI): TagLib then extrapolates both from the first frame alone,
// which is wrong for a variable bit rate.
#pragma once

#include <cstdint>
#include <string_view>

namespace daxi::media {

struct MpegFrames {
  double seconds = 0;
  int64_t bytes = 0;
};

// Walks the frames from the start of `audio` while their headers agree on version, layer and
// sample rate; stops at the first byte that starts no such frame (a trailing tag, garbage).
MpegFrames count_mpeg_frames(std::string_view audio);

}  // namespace daxi::media
