// Videos through libavformat: the container's headers give the streams, their codecs, sizes and
// rates; the first packets are read only when the headers leave one of those open.
#include <cerrno>
#include <cstdint>

#include "av_input.h"
#include "readers.h"
#include "record_text.h"

namespace daxi::media {

namespace {

// Whether the headers leave open a field of the record: no stream found, a codec unnamed, no
// picture size, no sample rate or channel count.
bool lacks_parameters(const AVStream* video, const AVStream* audio) {
  if (video == nullptr && audio == nullptr) return true;
  if (video != nullptr) {
    const AVCodecParameters& p = *video->codecpar;
    if (p.codec_id == AV_CODEC_ID_NONE || p.width <= 0 || p.height <= 0) return true;
  }
  if (audio != nullptr) {
    const AVCodecParameters& p = *audio->codecpar;
    if (p.codec_id == AV_CODEC_ID_NONE || p.sample_rate <= 0 || p.ch_layout.nb_channels <= 0) {
      return true;
    }
  }
  return false;
}

// What reading the streams with one demuxer came to.
struct StreamsRead {
  // `format`, the one the extension names, may be the wrong one: it failed, or left the streams
  // missing or open where probing would choose another. Nothing was filled.
  bool probe_again = false;
  // 0 when the record was filled, else an errno value.
  int error = 0;
};

constexpr StreamsRead kProbeAgain{true, 0};

// The stream whose tags stand in for the container's: Ogg keeps its comments on the streams. In
// other containers a stream's title names the track, not the film.
const AVStream* tagged_stream(const AvInput& input, const AVStream* video, const AVStream* audio) {
  if (input.format_name() != "ogg") return nullptr;
  return video != nullptr ? video : audio;
}

// The file's streams read with that demuxer (nullptr: probed), analysed when the headers leave a
// field open. A file whose streams are none this reader knows (subtitles alone, audio of a codec
// libavformat cannot name) gives its container's figures.
StreamsRead read_streams(const std::string& path, const AVInputFormat* format,
                         __tag_DAXI_MEDIA_INFO& info) {
  AvInput input(kVideoReach);
  if (!input.open(path, format)) {
    if (const int broken = input.broken_budget()) return {false, broken};
    return format != nullptr ? kProbeAgain : StreamsRead{false, EINVAL};
  }
  // A misnamed file may still open with the named demuxer (an MPEG program stream read as raw
  // MPEG video), and lose its other streams.
  if (format != nullptr && !input.probe_agrees()) return kProbeAgain;
  const AVStream* video = input.first_stream(AVMEDIA_TYPE_VIDEO);
  const AVStream* audio = input.first_stream(AVMEDIA_TYPE_AUDIO);
  // An audio rate no header states may be in the first frames (AC-3 in Matroska).
  if (lacks_parameters(video, audio) || (audio != nullptr && audio_bit_rate(input, *audio) == 0)) {
    input.analyse();
    video = input.first_stream(AVMEDIA_TYPE_VIDEO);
    audio = input.first_stream(AVMEDIA_TYPE_AUDIO);
  }
  if (const int broken = input.broken_budget()) return {false, broken};
  if (input.stream_count() == 0) return {false, EINVAL};

  const AVStream* tagged = tagged_stream(input, video, audio);
  set_text(info.szTitle, input.tag("title", tagged));
  set_text(info.szAlbum, input.tag("album", tagged));
  set_text(info.szContainer, input.format_name());
  info.fDuration = static_cast<float>(static_cast<double>(input.duration()) / AV_TIME_BASE);
  info.nTotalBitRate = record_bit_rate(input.total_bit_rate());
  if (video != nullptr) {
    set_text(info.szVideoCodec, codec_name(*video));
    info.nVideoBitRate = record_bit_rate(video->codecpar->bit_rate);
    info.nWidth = video->codecpar->width;
    info.nHeight = video->codecpar->height;
  }
  if (audio != nullptr) {
    set_text(info.szAudioCodec, codec_name(*audio));
    info.nAudioBitRate = record_bit_rate(audio_bit_rate(input, *audio));
    info.nSampleRate = sample_rate(*audio);
    info.nChannels = audio->codecpar->ch_layout.nb_channels;
  }
  return {};
}

}  // namespace

// The demuxer the format names spares probing every demuxer's header check; a file it may not
// be for (a misnamed one) is probed after all.
int read_video(const std::string& path, const char* demuxer, __tag_DAXI_MEDIA_INFO& info) {
  const AVInputFormat* named = demuxer != nullptr ? av_find_input_format(demuxer) : nullptr;
  if (named != nullptr) {
    const StreamsRead read = read_streams(path, named, info);
    if (!read.probe_again) return read.error;
  }
  return read_streams(path, nullptr, info).error;
}

}  // namespace daxi::media
