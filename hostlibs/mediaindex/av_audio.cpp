// The libavformat side of the audio reader: figures, codec and tags of what TagLib cannot answer
// as libavformat would. The first packets are read only when the headers and TagLib together
// leave the codec, the rate or the length open.
#include "av_input.h"
#include "av_library.h"

namespace daxi::media {

namespace {

// libavformat's figures: the rate the headers state, else the Matroska muxer's statistics tag,
// else PCM's rate from its sample format, else the rate TagLib read from the header (`stated`),
// else for a file of one stream its bits over its length.
Figures av_figures(const AvInput& input, const AVStream* audio, int64_t stated) {
  // A file without sound has no figures of it: a picture's or a film's length is not one.
  if (audio == nullptr) return {};
  Figures figures{static_cast<double>(input.duration()) / AV_TIME_BASE, 0, 0, 0};
  const AVCodecParameters& p = *audio->codecpar;
  figures.sample_rate = sample_rate(*audio);
  figures.channels = p.ch_layout.nb_channels;
  figures.bit_rate = audio_bit_rate(input, *audio, stated);
  return figures;
}

}  // namespace

void read_av_audio(const std::string& path, const AvAudioQuery& query, AvAudio& out) {
  AvInput input(kAudioReach);
  const AVInputFormat* named =
      query.demuxer.empty() ? nullptr : av_find_input_format(query.demuxer.c_str());
  // A named demuxer that fails on the file is no reason to give up: probing may find another.
  if (!input.open(path, named) && named != nullptr && input.broken_budget() == 0) input.open(path);
  const AVStream* audio = input.first_stream(AVMEDIA_TYPE_AUDIO);
  // The first packets must tell what neither the headers nor TagLib do.
  if (input.is_open() && (audio == nullptr || audio->codecpar->codec_id == AV_CODEC_ID_NONE ||
                          (!query.taglib_rate && audio->codecpar->sample_rate <= 0) ||
                          (!query.taglib_length && input.duration() <= 0))) {
    input.analyse();
    audio = input.first_stream(AVMEDIA_TYPE_AUDIO);
  }
  out.broken = input.broken_budget();
  if (out.broken != 0) return;
  out.parsed = audio != nullptr && audio->codecpar->sample_rate > 0;
  out.figures = av_figures(input, audio, query.stated_bit_rate);
  if (audio != nullptr) out.codec = codec_name(*audio);
  for (const char* name : kAvTagNames) {
    std::string text = input.tag(name, audio);
    if (!text.empty()) out.tags.emplace(name, std::move(text));
  }
}

}  // namespace daxi::media
