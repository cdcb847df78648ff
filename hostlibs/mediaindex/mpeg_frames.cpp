#include "mpeg_frames.h"

namespace daxi::media {

namespace {

// Kilobits per second by bit-rate index 1 to 14: MPEG-1 layers I, II, III, then MPEG-2 and 2.5
// layer I, then their layers II and III.
constexpr int kKbps[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// By sample-rate index, MPEG-1; MPEG-2 halves them and MPEG-2.5 quarters them.
constexpr int kMpeg1Rates[3] = {44100, 48000, 32000};

struct Frame {
  uint32_t kind;  // version, layer and sample-rate bits, which stay the same along a stream
  int bytes;
  int samples;
  int sample_rate;
};

// The frame whose 4-byte header is `h`; false for no valid header (free format included).
bool parse(uint32_t h, Frame& frame) {
  if ((h >> 21) != 0x7FF) return false;
  const uint32_t version = (h >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
  const uint32_t layer = 4 - ((h >> 17) & 3);
  const uint32_t rate_index = (h >> 12) & 15;
  const uint32_t sample_index = (h >> 10) & 3;
  if (version == 1 || layer == 4 || rate_index == 0 || rate_index == 15 || sample_index == 3) {
    return false;
  }
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? static_cast<int>(layer) - 1 : layer == 1 ? 3 : 4;
  const int bits_per_second = kKbps[table][rate_index - 1] * 1000;
  frame.sample_rate = kMpeg1Rates[sample_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int padding = static_cast<int>((h >> 9) & 1);
  if (layer == 1) {
    frame.samples = 384;
    frame.bytes = (12 * bits_per_second / frame.sample_rate + padding) * 4;
  } else {
    frame.samples = layer == 3 && !mpeg1 ? 576 : 1152;
    frame.bytes = frame.samples / 8 * bits_per_second / frame.sample_rate + padding;
  }
  frame.kind = h & 0xFFFE0C00;
  return true;
}

}  // namespace

MpegFrames count_mpeg_frames(std::string_view audio) {
  MpegFrames counted;
  uint32_t kind = 0;
  int64_t samples = 0;
  int sample_rate = 0;
  for (size_t at = 0; at + 4 <= audio.size();) {
    const auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(audio[at + i]));
    };
    Frame frame;
    if (!parse(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3), frame) ||
        (kind != 0 && frame.kind != kind) || at + static_cast<size_t>(frame.bytes) > audio.size()) {
      break;
    }
    kind = frame.kind;
    sample_rate = frame.sample_rate;
    samples += frame.samples;
    at += static_cast<size_t>(frame.bytes);
    counted.bytes = static_cast<int64_t>(at);
  }
  if (sample_rate > 0) counted.seconds = static_cast<double>(samples) / sample_rate;
  return counted;
}

}  // namespace daxi::media
