// Audio through TagLib for tags and properties, and libavformat's headers for the codec's name and
// the rates the container states exactly. Files TagLib does not know (Matroska, AMR, AC-3, ...) are
// read by libavformat alone.
#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "av_input.h"
#include "readers.h"
#include "record_text.h"

namespace daxi::media {

namespace {

// The leading number of "3", "3/12" or "2019-05-01"; 0 when there is none.
int32_t leading_number(const std::string& text) {
  const long number = std::strtol(text.c_str(), nullptr, 10);
  return number > 0 && number <= INT32_MAX ? static_cast<int32_t>(number) : 0;
}

std::string utf8(const TagLib::String& text) { return text.toCString(true); }

// TagLib's tags, and for each one TagLib lacks, the container's tag as libavformat reads it: TagLib
// knows no RIFF INFO or AIFF text chunks, nor every tag name other writers use.
void read_tags(const TagLib::FileRef& file, const AvInput* input, const AVStream* audio,
               __tag_DAXI_MEDIA_INFO& info) {
  const TagLib::Tag* tag = file.isNull() ? nullptr : file.tag();
  const TagLib::PropertyMap properties =
      file.isNull() ? TagLib::PropertyMap() : file.file()->properties();
  const auto av_tag = [&](const char* key) { return input ? input->tag(key, audio) : ""; };
  const auto fill = [&](auto& field, const TagLib::String& text, const char* key) {
    set_text(field, text.isEmpty() ? av_tag(key) : utf8(text));
  };
  const auto fill_number = [&](int32_t& field, unsigned number, const char* key) {
    field = number > 0 && number <= INT32_MAX ? static_cast<int32_t>(number)
                                              : leading_number(av_tag(key));
  };
  const auto property = [&](const char* key) {
    const auto it = properties.find(key);
    return it == properties.end() || it->second.isEmpty() ? TagLib::String() : it->second.front();
  };
  fill(info.szTitle, tag ? tag->title() : TagLib::String(), "title");
  fill(info.szAlbum, tag ? tag->album() : TagLib::String(), "album");
  fill(info.szArtist, tag ? tag->artist() : TagLib::String(), "artist");
  fill(info.szArtist2, property("ALBUMARTIST"), "album_artist");
  fill(info.szGenre, tag ? tag->genre() : TagLib::String(), "genre");
  fill(info.szComposer, property("COMPOSER"), "composer");
  // Not Tag::comment(): for ID3v2 it falls back to a described comment such as iTunes' loudness
  // figures ("iTunNORM"), which is no comment.
  fill(info.szComment, property("COMMENT"), "comment");
  fill_number(info.nYear, tag ? tag->year() : 0, "date");
  fill_number(info.nTrack2, tag ? tag->track() : 0, "track");
  fill_number(info.nTrack, static_cast<unsigned>(leading_number(utf8(property("DISCNUMBER")))),
              "disc");
}

// libavformat's MPEG audio demuxer names every layer "mp3" until it decodes a frame; TagLib has
// read the layer from the frame header already.
std::string mpeg_codec(const TagLib::FileRef& file) {
  const auto* mpeg = dynamic_cast<const TagLib::MPEG::File*>(file.file());
  if (mpeg == nullptr || mpeg->audioProperties() == nullptr) return "";
  switch (mpeg->audioProperties()->layer()) {
    case 1:
      return "mp1";
    case 2:
      return "mp2";
    case 3:
      return "mp3";
    default:
      return "";
  }
}

}  // namespace

int read_audio(const std::string& path, __tag_DAXI_MEDIA_INFO& info) {
  const TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
  const TagLib::AudioProperties* properties = file.isNull() ? nullptr : file.audioProperties();
  if (properties != nullptr && properties->sampleRate() <= 0 &&
      properties->lengthInMilliseconds() <= 0) {
    properties = nullptr;
  }

  AvInput input;
  const bool opened = input.open(path);
  const AVStream* audio = opened ? input.first_stream(AVMEDIA_TYPE_AUDIO) : nullptr;
  // Without TagLib's figures the first packets must tell the rate and the length.
  if (opened &&
      (audio == nullptr || audio->codecpar->codec_id == AV_CODEC_ID_NONE ||
       (properties == nullptr && (audio->codecpar->sample_rate <= 0 || input.duration() <= 0)))) {
    input.analyse();
    audio = input.first_stream(AVMEDIA_TYPE_AUDIO);
  }
  const bool av_parsed = audio != nullptr && audio->codecpar->sample_rate > 0;
  if (properties == nullptr && !av_parsed) return EINVAL;

  read_tags(file, opened ? &input : nullptr, audio, info);

  // The container's own figures where it states them, TagLib's otherwise.
  const int64_t microseconds = av_parsed ? input.duration() : 0;
  if (microseconds > 0) {
    info.fDuration = static_cast<float>(static_cast<double>(microseconds) / AV_TIME_BASE);
  } else if (properties != nullptr) {
    info.fDuration = static_cast<float>(properties->lengthInMilliseconds() / 1000.0);
  }
  if (audio != nullptr && audio->codecpar->bit_rate > 0) {
    info.nAudioBitRate = record_bit_rate(audio->codecpar->bit_rate);
  } else if (properties != nullptr) {
    info.nAudioBitRate = record_bit_rate(int64_t{properties->bitrate()} * 1000);
  }
  const int av_channels = av_parsed ? audio->codecpar->ch_layout.nb_channels : 0;
  info.nSampleRate = av_parsed ? audio->codecpar->sample_rate : properties->sampleRate();
  info.nChannels = av_channels > 0 || properties == nullptr ? av_channels : properties->channels();

  std::string codec = mpeg_codec(file);
  if (codec.empty() && audio != nullptr) codec = codec_name(*audio);
  set_text(info.szAudioCodec, codec);
  return 0;
}

}  // namespace daxi::media
