// A media file opened by libavformat for its headers only: bounded probing, a deadline and a cap
// on the bytes read, and stream-info analysis only when asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace daxi::media {

// How much libavformat may read to find a file's format and, in analysis, its streams' figures.
struct AvReach {
  int64_t probe_bytes;
  int64_t analyse_microseconds;
};

// A raw audio stream states no length: libavformat estimates it from the rate of what it read, the
// more the closer to the whole file's.
inline constexpr AvReach kAudioReach{2 << 20, 3'000'000};
// A video's streams tell their codecs and sizes in their first frames.
inline constexpr AvReach kVideoReach{256 << 10, 500'000};
// No file's headers and index need more: a three-hour film's sample tables take a few MiB, and
// fonts attached to a Matroska film, which its demuxer reads whole, some tens.
inline constexpr int64_t kReadBudget = 64 << 20;

class AvInput {
 public:
  explicit AvInput(AvReach reach) : reach_(reach) {}
  ~AvInput();
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;

  // Reads the file's headers with that demuxer, or the one probing finds when it is nullptr; false
  // when libavformat cannot make sense of them. Until it has succeeded the input is empty: no
  // streams, no duration, no tags.
  bool open(const std::string& path, const AVInputFormat* format = nullptr);
  bool is_open() const { return context_ != nullptr; }
  // Reads the first packets to learn what the headers leave open (bounded like open).
  void analyse();
  // Why libavformat was stopped: EFBIG for reading more than kReadBudget, ETIME for running
  // past the deadline; 0 when it was not.
  int broken_budget() const { return broken_budget_; }
  // Whether probing the file's start, as open does without a demuxer, finds no other demuxer than
  // the one that opened it.
  bool probe_agrees() const;

  // The demuxer's short name list ("mov,mp4,m4a,3gp,3g2,mj2"); empty when not open.
  std::string format_name() const;
  unsigned stream_count() const { return context_ != nullptr ? context_->nb_streams : 0; }
  // The first stream of that type, cover pictures left out; nullptr when there is none.
  const AVStream* first_stream(AVMediaType type) const;
  // Microseconds, or 0 when neither the container nor a stream tells.
  int64_t duration() const;
  // Bits per second over the whole file, the way ffprobe counts it; 0 when unknown.
  int64_t total_bit_rate() const;
  // A container tag (any letter case), else the same tag of `stream`; empty when absent.
  std::string tag(const char* key, const AVStream* stream = nullptr) const;

 private:
  static int interrupted(void* opaque);

  AvReach reach_;
  AVFormatContext* context_ = nullptr;
  // The context being read, for the interrupt check; set while open runs too.
  const AVFormatContext* watched_ = nullptr;
  int broken_budget_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

// The rate a stream decodes at: the codec's configuration where the headers read it (an MP4's
// esds), and 48 kHz for Opus, whatever the input rate its header or the sample entry states.
int sample_rate(const AVStream& stream);

// A stream's bits per second: the rate its headers state, else the Matroska muxer's statistics
// tag, else PCM's rate from its sample format, else `stated` (a rate another reader found in the
// header), else for a file of one stream its bits over its length; 0 when none tells.
int64_t audio_bit_rate(const AvInput& input, const AVStream& audio, int64_t stated = 0);

// FFmpeg's short name of a stream's codec ("mp3", "h264"); empty when the codec is unknown.
std::string codec_name(const AVStream& stream);

}  // namespace daxi::media
