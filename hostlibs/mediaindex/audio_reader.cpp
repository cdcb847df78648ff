// Audio through TagLib for tags, properties and, where its file type and headers name it exactly,
// the codec. libavformat opens only what TagLib cannot answer as libavformat would: files TagLib
// does not know (Matroska, AMR, AC-3, ...), a codec it cannot name, AIFF (TagLib reads no text
// chunks), MP4, Musepack and Speex (TagLib counts their length otherwise: MP4 without the edit list
// that drops the encoder's priming), and files where TagLib finds no tag at all, since it may have
// rejected a damaged one or not know where the writer put it (APE tags on TrueAudio).
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/oggflacfile.h>
#include <taglib/oggpageheader.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "ascii_text.h"
#include "av_library.h"
#include "id3v2_extended.h"
#include "mpeg_frames.h"
#include "ogg_pages.h"
#include "read_stream.h"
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

// A text of blanks alone says nothing; the next source's is read in its place.
std::string said(std::string text) { return trimmed(text).empty() ? std::string() : text; }

// A tag TagLib's own accessors left empty, by its libavformat name ("album_artist", "disc").
using FallbackTag = std::function<std::string(const char* key)>;

// An MPEG file's ID3v2 tag; nullptr when it has none.
const TagLib::ID3v2::Tag* mpeg_id3v2_tag(const TagLib::FileRef& file) {
  auto* mpeg = file.isNull() ? nullptr : dynamic_cast<TagLib::MPEG::File*>(file.file());
  return mpeg != nullptr && mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
}

// An ID3v2 tag's year wins over ID3v1's, as libavformat reads them. TagLib's year() takes only
// TDRC from a version 2.4 tag, so the TYER that writers put there too lost to ID3v1.
unsigned year_of(const TagLib::FileRef& file, const TagLib::Tag* tag) {
  if (const TagLib::ID3v2::Tag* id3v2 = mpeg_id3v2_tag(file)) {
    const TagLib::ID3v2::FrameListMap& frames = id3v2->frameListMap();
    for (const char* id : {"TDRC", "TYER"}) {
      const auto it = frames.find(id);
      if (it == frames.end() || it->second.isEmpty()) continue;
      if (const int32_t year = leading_number(utf8(it->second.front()->toString()))) {
        return static_cast<unsigned>(year);
      }
    }
  }
  return tag != nullptr ? tag->year() : 0;
}

// An ID3v2 genre of a number the ID3v1 list names (TagLib has read "(17)" as "17") reads as its
// name, any other as written, as libavformat reads them: TagLib's genre() turns a number past the
// list's end into nothing.
TagLib::String genre_of(const TagLib::FileRef& file, const TagLib::Tag* tag) {
  const TagLib::ID3v2::Tag* id3v2 = mpeg_id3v2_tag(file);
  const TagLib::ID3v2::FrameList& frames =
      id3v2 != nullptr ? id3v2->frameList("TCON") : TagLib::ID3v2::FrameList();
  const auto* genres =
      frames.isEmpty()
          ? nullptr
          : dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
  if (genres == nullptr) return tag != nullptr ? tag->genre() : TagLib::String();
  TagLib::StringList names;
  for (const TagLib::String& field : genres->fieldList()) {
    bool number = false;
    const TagLib::String name = TagLib::ID3v1::genre(field.toInt(&number));
    const TagLib::String& genre = number && !name.isEmpty() ? name : field;
    if (!genre.isEmpty() && !names.contains(genre)) names.append(genre);
  }
  return names.toString();
}

void read_tags(const TagLib::FileRef& file, const TagLib::PropertyMap& properties,
               const FallbackTag& fallback, __tag_DAXI_MEDIA_INFO& info) {
  const TagLib::Tag* tag = file.isNull() ? nullptr : file.tag();
  const auto fill = [&](auto& field, const TagLib::String& text, const char* key) {
    const std::string own = said(utf8(text));
    set_text(field, own.empty() ? said(fallback(key)) : own);
  };
  const auto fill_number = [&](int32_t& field, unsigned number, const char* key) {
    field = number > 0 && number <= INT32_MAX ? static_cast<int32_t>(number)
                                              : leading_number(fallback(key));
  };
  const auto property = [&](const char* key) {
    const auto it = properties.find(key);
    return it == properties.end() || it->second.isEmpty() ? TagLib::String() : it->second.front();
  };
  fill(info.szTitle, tag ? tag->title() : TagLib::String(), "title");
  fill(info.szAlbum, tag ? tag->album() : TagLib::String(), "album");
  fill(info.szArtist, tag ? tag->artist() : TagLib::String(), "artist");
  fill(info.szArtist2, property("ALBUMARTIST"), "album_artist");
  fill(info.szGenre, genre_of(file, tag), "genre");
  fill(info.szComposer, property("COMPOSER"), "composer");
  // Not Tag::comment(): for ID3v2 it falls back to a described comment such as iTunes' loudness
  // figures ("iTunNORM"), which is no comment.
  fill(info.szComment, property("COMMENT"), "comment");
  fill_number(info.nYear, year_of(file, tag), "date");
  fill_number(info.nTrack2, tag ? tag->track() : 0, "track");
  fill_number(info.nTrack, static_cast<unsigned>(leading_number(utf8(property("DISCNUMBER")))),
              "disc");
}

// TagLib's property names of libavformat's tag names where the two differ.
std::string taglib_name(const std::string& av_name) {
  if (av_name == "TRACK") return "TRACKNUMBER";
  if (av_name == "DISC") return "DISCNUMBER";
  if (av_name == "ALBUM_ARTIST") return "ALBUMARTIST";
  return av_name;
}

// The property names read_tags and taglib_fallback look up.
constexpr std::string_view kUsedProperties[] = {
    "TITLE",   "ALBUM",       "ARTIST", "ALBUMARTIST", "ALBUM_ARTIST", "GENRE",      "COMPOSER",
    "COMMENT", "DESCRIPTION", "DATE",   "TRACKNUMBER", "TRACK",        "DISCNUMBER", "DISC",
};

bool used_property(const TagLib::String& name) {
  const std::string text = utf8(name.upper());
  return std::find(std::begin(kUsedProperties), std::end(kUsedProperties), text) !=
         std::end(kUsedProperties);
}

// The file's tag properties. From an MPEG file's ID3v2 tag with any of the common fields, the
// user text frames of names not looked up are dropped first (in memory; the file is never
// saved): one may hold thousands of values that TagLib would copy one by one. The common fields'
// frames keep the properties from coming out empty. The frames' names are their descriptions:
// TagLib renames only MusicBrainz, AcoustID and MusicIP ones.
TagLib::PropertyMap tag_properties(TagLib::File& file) {
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file);
  TagLib::ID3v2::Tag* id3v2 = mpeg != nullptr && mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
  if (id3v2 == nullptr || id3v2->isEmpty()) return file.properties();
  for (TagLib::ID3v2::Frame* frame : TagLib::ID3v2::FrameList(id3v2->frameList("TXXX"))) {
    const auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (user != nullptr && !used_property(user->description())) id3v2->removeFrame(frame);
  }
  return file.properties();
}

// What libavformat would have found where TagLib's accessors found nothing: the property (a
// number such as "3/12" that the accessor could not parse), the item of the writer's own name
// (APE and ID3v2 user items such as "ALBUM_ARTIST"), and the places libavformat converts to its
// names: a Vorbis comment's DESCRIPTION, the RIFF INFO track ITRK, an ASF attribute of the plain
// name or its "Description".
FallbackTag taglib_fallback(const TagLib::File& file, const TagLib::PropertyMap& properties) {
  const bool xiph = dynamic_cast<const TagLib::Ogg::File*>(&file) != nullptr ||
                    dynamic_cast<const TagLib::FLAC::File*>(&file) != nullptr;
  const auto* wav = dynamic_cast<const TagLib::RIFF::WAV::File*>(&file);
  const auto* asf = dynamic_cast<const TagLib::ASF::File*>(&file);
  return [&properties, xiph, wav, asf](const char* key) {
    const std::string name = ascii_upper(key);
    const bool comment = name == "COMMENT";
    for (const std::string& property :
         {xiph && comment ? "DESCRIPTION" : taglib_name(name), name}) {
      const auto it = properties.find(property);
      if (it != properties.end() && !it->second.isEmpty() &&
          !said(utf8(it->second.front())).empty()) {
        return utf8(it->second.front());
      }
    }
    if (wav != nullptr && wav->hasInfoTag() && name == "TRACK") {
      return utf8(wav->InfoTag()->fieldText("ITRK"));
    }
    if (asf != nullptr) {
      for (const auto& [attribute, values] : asf->tag()->attributeListMap()) {
        const std::string attribute_name = ascii_upper(utf8(attribute));
        if (!values.isEmpty() &&
            (attribute_name == name || (comment && attribute_name == "DESCRIPTION"))) {
          return utf8(values.front().toString());
        }
      }
    }
    return std::string();
  };
}

// FFmpeg's name of a WAV stream's PCM samples: format tag 1 (integers) or 3 (floats).
std::string wav_codec(const TagLib::RIFF::WAV::Properties& properties) {
  const int bits = properties.bitsPerSample();
  if (properties.format() == 1) {
    switch (bits) {
      case 8:
        return "pcm_u8";
      case 16:
        return "pcm_s16le";
      case 24:
        return "pcm_s24le";
      case 32:
        return "pcm_s32le";
      default:
        return "";
    }
  }
  if (properties.format() == 3 && (bits == 32 || bits == 64)) {
    return bits == 32 ? "pcm_f32le" : "pcm_f64le";
  }
  return "";
}

// The codec's name as FFmpeg gives it, where TagLib's file type and headers fix it; empty
// otherwise. libavformat's MPEG audio demuxer names
// every layer "mp3" until it decodes a frame; TagLib has read the layer from the frame header
// already.
std::string exact_codec(const TagLib::File& file) {
  if (const auto* mpeg = dynamic_cast<const TagLib::MPEG::File*>(&file)) {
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
  if (dynamic_cast<const TagLib::FLAC::File*>(&file) != nullptr ||
      dynamic_cast<const TagLib::Ogg::FLAC::File*>(&file) != nullptr) {
    return "flac";
  }
  if (dynamic_cast<const TagLib::Ogg::Vorbis::File*>(&file) != nullptr) return "vorbis";
  if (dynamic_cast<const TagLib::Ogg::Opus::File*>(&file) != nullptr) return "opus";
  if (dynamic_cast<const TagLib::WavPack::File*>(&file) != nullptr) return "wavpack";
  if (dynamic_cast<const TagLib::TrueAudio::File*>(&file) != nullptr) return "tta";
  if (dynamic_cast<const TagLib::APE::File*>(&file) != nullptr) return "ape";
  if (const auto* asf = dynamic_cast<const TagLib::ASF::File*>(&file)) {
    switch (asf->audioProperties()->codec()) {
      case TagLib::ASF::Properties::WMA1:
        return "wmav1";
      case TagLib::ASF::Properties::WMA2:
        return "wmav2";
      case TagLib::ASF::Properties::WMA9Pro:
        return "wmapro";
      case TagLib::ASF::Properties::WMA9Lossless:
        return "wmalossless";
      default:
        return "";
    }
  }
  if (const auto* wav = dynamic_cast<const TagLib::RIFF::WAV::File*>(&file)) {
    return wav_codec(*wav->audioProperties());
  }
  return "";
}

// The whole file's bits over its length, the way ffprobe rates a file of one stream.
int64_t file_bit_rate(int64_t bytes, double seconds) {
  return seconds > 0 && bytes > 0 ? static_cast<int64_t>(static_cast<double>(bytes) * 8 / seconds)
                                  : 0;
}

// An MPEG stream without a VBR header, counted over up to this many of its first bytes and
// extrapolated to the rest.
constexpr size_t kMpegSample = 1 << 20;

// Length and bit rate of an MPEG audio stream from its frames, when its first frame is no VBR
// header; false when there is one or the frames cannot be walked.
bool counted_mpeg_figures(TagLib::MPEG::File& mpeg, Figures& figures) {
  if (mpeg.audioProperties()->xingHeader() != nullptr) return false;
  const long first = mpeg.firstFrameOffset();
  const long last = mpeg.lastFrameOffset();
  if (first < 0 || last <= first) return false;
  mpeg.seek(first);
  const TagLib::ByteVector sample = mpeg.readBlock(kMpegSample);
  const MpegFrames frames = count_mpeg_frames(std::string_view(sample.data(), sample.size()));
  // The walk must reach the last frame, or the sample's end: a stream broken early is no sample.
  const int64_t span = last - first;
  if (frames.bytes <= 0 || (frames.bytes < span && sample.size() < kMpegSample)) return false;
  figures.bit_rate = file_bit_rate(frames.bytes, frames.seconds);
  figures.seconds = frames.bytes >= span ? frames.seconds
                                         : frames.seconds * static_cast<double>(span) /
                                               static_cast<double>(frames.bytes);
  return true;
}

// Whether an MPEG stream's VBR header is LAME's "Info", which marks a constant rate. It follows
// the first frame's side information, whose size depends on the version and the channels.
bool constant_rate_header(TagLib::MPEG::File& mpeg, const TagLib::MPEG::Header& first) {
  const bool mono = first.channelMode() == TagLib::MPEG::Header::SingleChannel;
  const long side_information =
      first.version() == TagLib::MPEG::Header::Version1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  constexpr long kFrameHeader = 4;
  mpeg.seek(mpeg.firstFrameOffset() + kFrameHeader + side_information);
  return mpeg.readBlock(4) == "Info";
}

// An MPEG stream's rate. With a VBR header TagLib divides its byte count, which takes in the
// header's own frame, by the length of the frames it counts, which leave that frame out: over a
// five frames a fifth too much. A constant rate is the one every audio frame states, as libavformat
// takes it.
int64_t mpeg_bit_rate(TagLib::MPEG::File& mpeg) {
  const int64_t average = int64_t{mpeg.audioProperties()->bitrate()} * 1000;
  if (mpeg.audioProperties()->xingHeader() == nullptr) return average;
  const TagLib::MPEG::Header first(&mpeg, mpeg.firstFrameOffset(), false);
  if (!first.isValid() || !constant_rate_header(mpeg, first)) return average;
  // The header's own frame may state another rate than the audio's.
  const TagLib::MPEG::Header audio(&mpeg, mpeg.firstFrameOffset() + first.frameLength(), false);
  return audio.isValid() ? int64_t{audio.bitrate()} * 1000 : average;
}

// The bits per second a header states, as libavformat takes them: Vorbis' and Speex' nominal
// rate, PCM's sample format, the MPEG frames' and ASF's stated rates; 0 when it states none.
int64_t stated_bit_rate(TagLib::File& file) {
  if (const auto* vorbis = dynamic_cast<const TagLib::Ogg::Vorbis::File*>(&file)) {
    return std::max(vorbis->audioProperties()->bitrateNominal(), 0);
  }
  if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(&file)) {
    // TagLib gives it in kb/s. The header: "Speex   ", version text (20 bytes), then nine
    // little-endian 32-bit fields, the eighth the bit rate, -1 when unknown.
    // Without it, TagLib's average over the packets is what libavformat's decoder counts.
    const TagLib::ByteVector header = speex->packet(0);
    const int32_t stated = header.size() >= 56 ? static_cast<int32_t>(header.toUInt(52, false)) : 0;
    return stated > 0 ? stated : int64_t{speex->audioProperties()->bitrate()} * 1000;
  }
  if (const auto* wav = dynamic_cast<const TagLib::RIFF::WAV::File*>(&file)) {
    const TagLib::RIFF::WAV::Properties& pcm = *wav->audioProperties();
    if (pcm.format() == 1 || pcm.format() == 3) {
      return int64_t{pcm.sampleRate()} * pcm.channels() * pcm.bitsPerSample();
    }
  }
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) return mpeg_bit_rate(*mpeg);
  if (dynamic_cast<const TagLib::ASF::File*>(&file) != nullptr) {
    return int64_t{file.audioProperties()->bitrate()} * 1000;
  }
  return 0;
}

// The granule of an Ogg FLAC stream's last page, as TagLib's lastPageHeader() reads it; 0 when
// it finds no valid page.
long long last_granule(TagLib::Ogg::FLAC::File& flac) {
  const long offset = last_page_offset(flac);
  if (offset == kBeyondLastPage) {
    const TagLib::Ogg::PageHeader* last = flac.lastPageHeader();
    return last != nullptr ? last->absoluteGranularPosition() : 0;
  }
  if (offset < 0) return 0;
  const TagLib::Ogg::PageHeader last(&flac, offset);
  return last.isValid() ? last.absoluteGranularPosition() : 0;
}

// Seconds from the first to the last granule, as libavformat counts them: TagLib leaves out the
// samples an Opus decoder skips at the start, its header's pre-skip, and knows no length for an
// Ogg FLAC stream whose header states none (ffmpeg's), which its last granule counts.
double taglib_seconds(TagLib::File& file) {
  const TagLib::AudioProperties& properties = *file.audioProperties();
  const double seconds = properties.lengthInMilliseconds() / 1000.0;
  if (auto* flac = dynamic_cast<TagLib::Ogg::FLAC::File*>(&file)) {
    const long long samples = seconds > 0 ? 0 : last_granule(*flac);
    return samples > 0 && properties.sampleRate() > 0
               ? static_cast<double>(samples) / properties.sampleRate()
               : seconds;
  }
  auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(&file);
  if (opus == nullptr) return seconds;
  // "OpusHead", version, channels, then the pre-skip in 48 kHz samples, little-endian.
  const TagLib::ByteVector head = opus->packet(0);
  return head.size() >= 12 ? seconds + head.toUShort(10, false) / 48000.0 : seconds;
}

// TagLib's figures, its length `seconds` (taglib_seconds): the rate its header states, else the
// file's bits over its length. A length TagLib does not know (an Ogg FLAC stream's header states
// none) is `other_seconds`.
Figures taglib_figures(TagLib::File& file, double seconds, double other_seconds = 0) {
  const TagLib::AudioProperties& properties = *file.audioProperties();
  Figures figures{seconds > 0 ? seconds : other_seconds, 0, properties.sampleRate(),
                  properties.channels()};
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file);
  if (mpeg != nullptr && counted_mpeg_figures(*mpeg, figures)) return figures;
  figures.bit_rate = stated_bit_rate(file);
  if (figures.bit_rate <= 0) figures.bit_rate = file_bit_rate(file.length(), figures.seconds);
  return figures;
}

void store(const Figures& figures, __tag_DAXI_MEDIA_INFO& info) {
  info.fDuration = static_cast<float>(figures.seconds);
  info.nAudioBitRate = record_bit_rate(figures.bit_rate);
  info.nSampleRate = figures.sample_rate;
  info.nChannels = figures.channels;
}

// TagLib alone: the file's type names the codec and its headers give the figures.
void read_with_taglib(const TagLib::FileRef& file, const TagLib::PropertyMap& tags,
                      const std::string& codec, double seconds, __tag_DAXI_MEDIA_INFO& info) {
  read_tags(file, tags, taglib_fallback(*file.file(), tags), info);
  store(taglib_figures(*file.file(), seconds), info);
  set_text(info.szAudioCodec, codec);
}

// The demuxer the format names, if the file starts as that format does; "" otherwise. A file
// TagLib read as a type it knows has passed TagLib's own check of its first bytes, which are
// then not read again; libavformat probes after all if the demuxer refuses the file.
std::string named_demuxer(const Format& format, const TagLib::FileRef& file, ReadStream& stream) {
  const bool checked = !file.isNull() && file.file()->isValid();
  TagLib::ByteVector head;
  if (!checked) {
    stream.seek(0, TagLib::IOStream::Beginning);
    head = stream.readBlock(kMagicReach);
  }
  const std::string_view bytes(head.data(), head.size());
  for (const Demuxer& demuxer : format.demuxers) {
    if (demuxer.name != nullptr &&
        (checked || (bytes.size() >= demuxer.at + demuxer.magic.size() &&
                     bytes.substr(demuxer.at, demuxer.magic.size()) == demuxer.magic))) {
      return demuxer.name;
    }
  }
  return "";
}

// libavformat beside TagLib (or alone). The figures come from one of them: libavformat's where it
// parsed the stream and knows its length, else TagLib's where it knows length and rate, else
// whichever has any. A file with tags but no stream either can parse (an MP3 of its ID3 tag
// alone) gives its tags. `seconds` is TagLib's length (taglib_seconds), 0 without properties.
int read_with_avformat(const std::string& path, const TagLib::FileRef& file,
                       const TagLib::PropertyMap& tags, const std::string& taglib_codec,
                       double seconds, const std::string& demuxer, __tag_DAXI_MEDIA_INFO& info) {
  const TagLib::AudioProperties* properties = file.isNull() ? nullptr : file.audioProperties();
  AvAudioQuery query;
  query.demuxer = demuxer;
  query.taglib_rate = properties != nullptr && properties->sampleRate() > 0;
  query.taglib_length = properties != nullptr && properties->lengthInMilliseconds() > 0;
  query.stated_bit_rate = properties != nullptr ? stated_bit_rate(*file.file()) : 0;

  AvAudio av;
  bool deferred = false;
  if (const AvLibrary* library = av_library_for_file(&deferred)) {
    library->read_audio(path, query, av);
  } else if (deferred) {
    return ELIBACC;
  }
  if (av.broken != 0) return av.broken;
  const bool av_length = av.figures.seconds > 0;

  std::optional<Figures> figures;
  if (av.parsed && (av_length || !query.taglib_length)) {
    figures = av.figures;
  } else if (query.taglib_rate || query.taglib_length) {
    figures = taglib_figures(*file.file(), seconds, av.figures.seconds);
  } else if (av_length) {
    figures = av.figures;
  }
  if (!figures && tags.isEmpty()) return EINVAL;

  // TagLib knows no AIFF text chunks, nor every tag name other writers use.
  read_tags(
      file, tags,
      [&](const char* key) {
        const auto it = av.tags.find(key);
        return it != av.tags.end() ? it->second : std::string();
      },
      info);
  if (figures) store(*figures, info);
  set_text(info.szAudioCodec, taglib_codec.empty() ? av.codec : taglib_codec);
  return 0;
}

// TagLib names its frame header class for frames and their factory alone.
struct FrameHeaderName : TagLib::ID3v2::Frame {
  using Type = Header;
};
using FrameHeader = FrameHeaderName::Type;

// TagLib splits a user text frame into its values at some 160 ns each, and a writer's bug may
// leave tens of thousands in one. No field read here is near this long: a longer frame is kept
// unparsed, as TagLib keeps a frame it cannot read.
constexpr unsigned kLongestUserText = 16 << 10;

class BoundedFrameFactory : public TagLib::ID3v2::FrameFactory {
 protected:
  bool updateFrame(FrameHeader* header) const override {
    return TagLib::ID3v2::FrameFactory::updateFrame(header) &&
           !(header->frameID() == "TXXX" && header->frameSize() > kLongestUserText);
  }
};

// An MPEG file through the frame factory above; any other, and one in which TagLib finds no
// MPEG audio, as TagLib resolves it.
TagLib::FileRef taglib_file(ReadStream& stream, bool mpeg) {
  static BoundedFrameFactory frame_factory;
  if (mpeg) {
    auto file = std::make_unique<TagLib::MPEG::File>(&stream, &frame_factory, true,
                                                     TagLib::AudioProperties::Average);
    if (file->isValid()) {
      restore_frames_after_extended_header(stream, *file, &frame_factory);
      return TagLib::FileRef(file.release());
    }
  }
  return TagLib::FileRef(&stream, true, TagLib::AudioProperties::Average);
}

// Whether a frame of MPEG audio may start at `bytes`: TagLib's frame sync, 11 bits set.
bool may_start_frame(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
         (static_cast<uint8_t>(bytes[1]) & 0xE0) == 0xE0;
}

// Where the ID3v2 tag after junk at an MPEG file's start begins; 0 for a file that starts with
// its tag or a frame, or whose junk holds a byte pair that may start a frame (TagLib then
// looks itself). TagLib searches junk byte by byte, at some 40 ns a byte.
long id3v2_after_junk(ReadStream& stream) {
  constexpr long kChunk = 64 << 10;
  constexpr std::string_view kId3 = "ID3";
  stream.seek(0, TagLib::IOStream::Beginning);
  const TagLib::ByteVector head = stream.readBlock(kId3.size());
  const std::string_view start(head.data(), head.size());
  if (start == kId3 || may_start_frame(start)) return 0;
  // Chunks overlap by two bytes, so that a tag's name or a pair across their border is seen.
  for (long at = 0; at < stream.length(); at += kChunk) {
    stream.seek(at, TagLib::IOStream::Beginning);
    const TagLib::ByteVector chunk = stream.readBlock(kChunk + kId3.size() - 1);
    const std::string_view bytes(chunk.data(), chunk.size());
    const size_t tag = bytes.find(kId3);
    for (size_t i = 0; i < std::min(tag, bytes.size()); ++i) {
      if (may_start_frame(bytes.substr(i))) return 0;
    }
    if (tag != std::string_view::npos) return at + static_cast<long>(tag);
  }
  return 0;
}

// Where the last pair of bytes that may start an MPEG frame starts; npos for none. Junk is
// searched at the speed of memrchr, 0xFF by 0xFF.
size_t last_frame_sync(std::string_view bytes) {
  for (size_t size = bytes.size(); size > 0;) {
    const void* found = memrchr(bytes.data(), 0xFF, size);
    if (found == nullptr) break;
    size = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
    if (may_start_frame(bytes.substr(size))) return size;
  }
  return std::string_view::npos;
}

// An MPEG frame's longest (MPEG-2.5 layer II at 160 kb/s and 8 kHz) with the next one's header:
// as far as TagLib reads from where a frame may start.
constexpr long kFrameReach = 2881 + 4;

// Where TagLib would end its search back for an MPEG file's last frame: junk after the frames
// without a byte pair that may start one, and without a tag after it, is cut off (TagLib
// searches junk byte by byte). The file's length otherwise.
long end_of_frames(ReadStream& stream) {
  constexpr long kChunk = 64 << 10;
  const long length = stream.length();
  stream.seek(std::max(0L, length - kFrameReach), TagLib::IOStream::Beginning);
  const TagLib::ByteVector tail = stream.readBlock(kFrameReach);
  const std::string_view last(tail.data(), tail.size());
  const auto at_end = [&](size_t from_end, std::string_view name) {
    return last.size() >= from_end && last.substr(last.size() - from_end, name.size()) == name;
  };
  if (at_end(128, "TAG") || at_end(32, "APETAGEX") ||
      last_frame_sync(last) != std::string_view::npos) {
    return length;
  }
  // Chunks overlap by a byte, so that a pair across their border is seen.
  for (long end = length - static_cast<long>(last.size()); end > 0; end -= kChunk) {
    const long from = std::max(0L, end - kChunk);
    stream.seek(from, TagLib::IOStream::Beginning);
    const TagLib::ByteVector chunk = stream.readBlock(static_cast<unsigned long>(end - from + 1));
    const size_t sync = last_frame_sync(std::string_view(chunk.data(), chunk.size()));
    if (sync != std::string_view::npos) return from + static_cast<long>(sync) + kFrameReach;
  }
  return length;
}

}  // namespace

int read_audio(const std::string& path, const Format& format, __tag_DAXI_MEDIA_INFO& info) {
  // Opened read-only: by name TagLib tries read-write first, on the user's own file.
  ReadStream stream(path);
  if (!stream.isOpen()) return stream.open_error();
  const bool mpeg = format.reader == Reader::kMpegAudio;
  if (mpeg) {
    // The end first: the start's block is then the one kept for TagLib's first read.
    const long end = end_of_frames(stream);
    stream.limit(id3v2_after_junk(stream), end);
  }
  const TagLib::FileRef file = taglib_file(stream, mpeg);
  const TagLib::AudioProperties* properties = file.isNull() ? nullptr : file.audioProperties();
  // Worked out once: an Ogg FLAC stream's takes a search of its end.
  const double seconds = properties != nullptr ? taglib_seconds(*file.file()) : 0;
  const bool complete = properties != nullptr && properties->sampleRate() > 0 &&
                        properties->channels() > 0 && seconds > 0;
  const std::string codec = properties != nullptr ? exact_codec(*file.file()) : "";
  // All of the file's tags, RIFF INFO's too (a WAV file's tag() is its ID3v2 tag alone).
  const TagLib::PropertyMap tags =
      file.isNull() ? TagLib::PropertyMap() : tag_properties(*file.file());
  if (complete && !codec.empty() && !tags.isEmpty()) {
    read_with_taglib(file, tags, codec, seconds, info);
    return 0;
  }
  return read_with_avformat(path, file, tags, codec, seconds, named_demuxer(format, file, stream),
                            info);
}

}  // namespace daxi::media
