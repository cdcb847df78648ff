// libdaxiindex_av.so's entry: the table of its functions, and libavformat's settings, made when
// the library is loaded.
#include <string>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "av_input.h"
#include "av_library.h"
#include "readers.h"

namespace daxi::media {

void read_av_audio(const std::string& path, const AvAudioQuery& query, AvAudio& out);

namespace {

std::string av_version() {
  const unsigned av = avformat_version();
  return "libavformat " + std::to_string(AV_VERSION_MAJOR(av)) + "." +
         std::to_string(AV_VERSION_MINOR(av)) + "." + std::to_string(AV_VERSION_MICRO(av)) +
         " (FFmpeg " + av_version_info() + ")";
}

struct LoadTime {
  LoadTime() {
    av_log_set_level(AV_LOG_QUIET);
    // A header may claim any size (a 175-byte WAV with 65534 channels asks for 1.4 GB); no single
    // allocation a real file needs comes near this.
    av_max_alloc(kMaxAllocation);
  }
  static constexpr size_t kMaxAllocation = 256 << 20;
};

const LoadTime load_time;

constexpr AvLibrary kLibrary{read_video, read_av_audio, av_version};

}  // namespace

}  // namespace daxi::media

extern "C" __attribute__((visibility("default"))) const daxi::media::AvLibrary* daxi_av_library() {
  return &daxi::media::kLibrary;
}
