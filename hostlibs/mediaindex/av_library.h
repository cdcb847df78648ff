// The readers' side that calls libavformat lives in libdaxiindex_av.so, which the media library
// loads on the first file that needs it: libavformat pulls in libavcodec and a hundred codec
// libraries, which a run of photos or tagged MP3s never uses and should not pay to load.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "daxi_media_index.h"

namespace daxi::media {

// A stream's figures, all from one source, so that a bit rate and the length it was counted over
// belong together.
struct Figures {
  double seconds = 0;
  int64_t bit_rate = 0;
  int sample_rate = 0;
  int channels = 0;
};

// What TagLib already knows of an audio file, so libavformat reads only what it leaves open.
struct AvAudioQuery {
  // The demuxer the extension names, when the file's first bytes are that format's; "" to probe.
  std::string demuxer;
  bool taglib_rate = false;     // TagLib found a sample rate
  bool taglib_length = false;   // TagLib found a length
  int64_t stated_bit_rate = 0;  // the rate TagLib read from a header, 0 for none
};

// The tags the audio reader takes from libavformat where TagLib found none, by libavformat's names.
inline constexpr const char* kAvTagNames[] = {"title", "album",    "artist",  "album_artist",
                                              "genre", "composer", "comment", "date",
                                              "track", "disc"};

// What libavformat read of an audio file.
struct AvAudio {
  // EFBIG or ETIME when libavformat was stopped (see AvInput::broken_budget), else 0.
  int broken = 0;
  bool parsed = false;  // an audio stream was found, and its sample rate
  // The figures: seconds is the container's or the longest stream's length, 0 when unknown.
  Figures figures;
  std::string codec;  // FFmpeg's name of the audio stream's codec, "" when none
  // Of kAvTagNames, the container's tags, else the audio stream's; the empty ones left out.
  std::map<std::string, std::string> tags;
};

// The functions of libdaxiindex_av.so.
struct AvLibrary {
  // `demuxer`: the one the video's format names, nullptr to probe.
  int (*read_video)(const std::string& path, const char* demuxer, __tag_DAXI_MEDIA_INFO& info);
  void (*read_audio)(const std::string& path, const AvAudioQuery& query, AvAudio& out);
  // "libavformat 59.27.100 (FFmpeg 5.1.6)"
  std::string (*version)();
};

// libdaxiindex_av.so's functions, loaded on the first call and kept; nullptr when the library
// cannot be loaded (`error` then says why).
const AvLibrary* av_library(std::string* error = nullptr);

// The same for a reader with a file that needs it, except that in a process that defers the
// load (daxi_index_defer_avformat) and has not loaded it, nothing is loaded: nullptr, and the file
// is counted for daxi_index_avformat_deferred (and *deferred set).
const AvLibrary* av_library_for_file(bool* deferred = nullptr);

}  // namespace daxi::media

// The one symbol libdaxiindex_av.so exports.
extern "C" const daxi::media::AvLibrary* daxi_av_library();
