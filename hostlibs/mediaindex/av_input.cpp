/*
 * Wraps one AVFormatContext. open creates it and installs the limits, interrupted enforces them
 * while libavformat reads, and the const getters take their figures from what the context then
 * holds. analyse is an optional step after open that can fill in stream parameters the getters
 * read later. While no file is open the getters answer zero, null or an empty string. The free
 * functions work on a stream of an open input and pick one figure from several sources.
 */
#include "av_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace daxi::media {

namespace {

// Text, because av_dict_set takes option values as strings.
constexpr char kReadBlock[] = "4096";
// A hostile or stalled file gives up after this long.
constexpr std::chrono::seconds kDeadline(10);

}  // namespace

// avformat_close_input accepts a null context, so an input that never opened needs no check.
AvInput::~AvInput() { avformat_close_input(&context_); }

// libavformat calls this around blocking reads, and a nonzero answer aborts them. The first reason
// found is kept, so later reads of the same input are stopped too.
int AvInput::interrupted(void* opaque) {
  auto* input = static_cast<AvInput*>(opaque);
  // pb is still null while open is creating the I/O context; only the deadline counts then.
  const AVIOContext* pb = input->watched_ != nullptr ? input->watched_->pb : nullptr;
  if (input->broken_budget_ == 0 && pb != nullptr && pb->bytes_read > kReadBudget) {
    input->broken_budget_ = EFBIG;
  }
  if (input->broken_budget_ == 0 && std::chrono::steady_clock::now() > input->deadline_) {
    input->broken_budget_ = ETIME;
  }
  return input->broken_budget_ != 0 ? 1 : 0;
}

bool AvInput::open(const std::string& path, const AVInputFormat* format) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return false;
  // Set once here, so the ten seconds cover open, analyse and probe_agrees together.
  deadline_ = std::chrono::steady_clock::now() + kDeadline;
  context->interrupt_callback = {&AvInput::interrupted, this};
  context->probesize = reach_.probe_bytes;
  context->format_probesize = static_cast<int>(reach_.probe_bytes);
  context->max_analyze_duration = reach_.analyse_microseconds;
  // Each read asks the file for no more than a block: the buffer beneath the demuxer otherwise
  // reads 32 KiB ahead of every header it parses.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "blocksize", kReadBlock, 0);
  // On failure avformat_open_input frees the context itself.
  watched_ = context;
  const int opened = avformat_open_input(&context, path.c_str(), format, &options);
  av_dict_free(&options);
  if (opened < 0) {
    // The context is already freed, and interrupted must not follow a pointer to it.
    watched_ = nullptr;
    return false;
  }
  context_ = context;
  return true;
}

void AvInput::analyse() {
  if (context_ != nullptr) avformat_find_stream_info(context_, nullptr);
}

bool AvInput::probe_agrees() const {
  if (context_ == nullptr) return false;
  const std::string url = context_->url != nullptr ? context_->url : "";
  AVIOContext* pb = context_->pb;
  const AVInputFormat* probed = nullptr;
  // The demuxer goes on reading where it was.
  const int64_t position = pb != nullptr ? avio_tell(pb) : -1;
  if (position < 0 || avio_seek(pb, 0, SEEK_SET) < 0) return false;
  av_probe_input_buffer2(pb, &probed, url.c_str(), nullptr, 0,
                         static_cast<unsigned>(reach_.probe_bytes));
  if (avio_seek(pb, position, SEEK_SET) < 0) return false;
  // A start no demuxer claims leaves the one the caller named.
  return probed == nullptr || probed == context_->iformat;
}

std::string AvInput::format_name() const {
  return context_ != nullptr ? context_->iformat->name : "";
}

const AVStream* AvInput::first_stream(AVMediaType type) const {
  if (context_ == nullptr) return nullptr;
  // Cover art appears as a video stream, so without the disposition test a song with a cover would
  // seem to hold video.
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVStream* stream = context_->streams[i];
    if (stream->codecpar->codec_type == type &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

int64_t AvInput::duration() const {
  if (context_ == nullptr) return 0;
  if (context_->duration != AV_NOPTS_VALUE && context_->duration > 0) return context_->duration;
  int64_t longest = 0;
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVStream* stream = context_->streams[i];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) continue;
    // Streams count in their own time base: 441000 ticks of 1/44100 s become 10000000
    // microseconds.
    longest = std::max(longest, av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q));
  }
  return longest;
}

int64_t AvInput::total_bit_rate() const {
  if (context_ == nullptr) return 0;
  const int64_t microseconds = duration();
  const int64_t size = context_->pb ? avio_size(context_->pb) : -1;
  if (microseconds > 0 && size > 0) {
    // 5000000 bytes over 200000000 microseconds give 200000 bits per second. In int64_t the
    // product would overflow for files above about 1.1 TB.
    return static_cast<int64_t>(static_cast<double>(size) * 8.0 * AV_TIME_BASE /
                                static_cast<double>(microseconds));
  }
  return std::max<int64_t>(context_->bit_rate, 0);
}

std::string AvInput::tag(const char* key, const AVStream* stream) const {
  if (context_ == nullptr) return "";
  const AVDictionaryEntry* entry = av_dict_get(context_->metadata, key, nullptr, 0);
  if (entry == nullptr && stream != nullptr) entry = av_dict_get(stream->metadata, key, nullptr, 0);
  return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

int sample_rate(const AVStream& stream) {
  constexpr int kOpusRate = 48000;
  return stream.codecpar->codec_id == AV_CODEC_ID_OPUS ? kOpusRate : stream.codecpar->sample_rate;
}

int64_t audio_bit_rate(const AvInput& input, const AVStream& audio, int64_t stated) {
  const AVCodecParameters& p = *audio.codecpar;
  int64_t rate = p.bit_rate;
  for (const char* statistics : {"BPS", "BPS-eng"}) {
    // A missing tag reads as an empty string, which atoll turns into 0, so the next source is
    // tried.
    if (rate <= 0) rate = std::atoll(input.tag(statistics, &audio).c_str());
  }
  if (rate <= 0) {
    // 16 bits at 44100 Hz in two channels give 1411200; codecs without a fixed sample size give 0
    // and fall through.
    rate = int64_t{av_get_bits_per_sample(p.codec_id)} * p.sample_rate * p.ch_layout.nb_channels;
  }
  if (rate <= 0) rate = stated;
  // With more streams the file's rate would include theirs.
  if (rate <= 0 && input.stream_count() == 1) rate = input.total_bit_rate();
  return std::max<int64_t>(rate, 0);
}

std::string codec_name(const AVStream& stream) {
  const AVCodecID id = stream.codecpar->codec_id;
  // avcodec_get_name would answer "none" here, which callers could take for a codec.
  return id == AV_CODEC_ID_NONE ? "" : avcodec_get_name(id);
}

}  // namespace daxi::media
