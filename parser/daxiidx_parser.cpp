// The metadata parser plug-in: GetMeta fills the host's output object with the attributes of one
// media file, from the media library's record and, for photos, from the image's embedded tags.
// It catches nothing: whatever a library throws reaches the host.

#include <json/value.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/regex.hpp>
#include <cerrno>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <string>
#include <vector>

#include "attribute_keys.h"
#include "daxi_content_extract.h"
#include "daxi_media_index.h"
#include "exiv2_lock.h"
#include "photo_io.h"
#include "photo_tags.h"
#include "tag_patterns.h"
#include "utf8_text.h"

using namespace daxi;

namespace {

// A record text up to its NUL, but never past its room.
template <size_t kRoom>
std::string text(const char (&field)[kRoom]) {
  return std::string(field, strnlen(field, kRoom));
}

// One syslog line per failure. The path is always an argument, never part of the format; the
// message is one of this file's constants.
void report_failure(int line, const char* message, const char* path) {
  const int error = errno;
  std::string format = std::string("%s:%d (%d, %u) ") + message + ", path=%s";
  if (error != 0) format += " [daxice_err: %m]";
  syslog(LOG_ERR, format.c_str(), __FILE__, line, static_cast<int>(getpid()),
         static_cast<unsigned>(geteuid()), path);
  if (error != 0) errno = 0;
}

bool map_audio(Json::Value& out, const __tag_DAXI_MEDIA_INFO& info) {
  out[DAXIMDRecordingYear] = Json::Value(static_cast<int>(info.nYear));
  out[DAXIMDCreator] = Json::Value(text(info.szArtist) + " " + text(info.szArtist2));
  out[DAXIMDMusicalGenre] = Json::Value(text(info.szGenre));
  out[DAXIMDComposer] = Json::Value(text(info.szComposer));
  out[DAXIMDComment] = Json::Value(text(info.szComment));
  out[DAXIMDDurationSecond] = Json::Value(static_cast<double>(info.fDuration));
  out[DAXIMDAudioBitRate] = Json::Value(static_cast<unsigned>(info.nAudioBitRate));
  out[DAXIMDAudioSampleRate] = Json::Value(static_cast<int>(info.nSampleRate));
  out[DAXIMDAudioChannelCount] = Json::Value(static_cast<int>(info.nChannels));
  out[DAXIMDAudioTrackNumber] = Json::Value(static_cast<int>(info.nTrack2));
  out[DAXIMDCodecs] = Json::Value(text(info.szAudioCodec));
  return true;
}

bool map_video(Json::Value& out, const __tag_DAXI_MEDIA_INFO& info) {
  out[DAXIMDDurationSecond] = Json::Value(static_cast<double>(info.fDuration));
  out[DAXIMDAudioBitRate] = Json::Value(static_cast<unsigned>(info.nAudioBitRate));
  out[DAXIMDTotalBitRate] = Json::Value(static_cast<unsigned>(info.nTotalBitRate));
  out[DAXIMDVideoBitRate] = Json::Value(static_cast<unsigned>(info.nVideoBitRate));
  out[DAXIMDAudioSampleRate] = Json::Value(static_cast<int>(info.nSampleRate));
  out[DAXIMDAudioChannelCount] = Json::Value(static_cast<int>(info.nChannels));
  out[DAXIMDResolutionWidthDPI] = Json::Value(static_cast<int>(info.nWidth));
  out[DAXIMDResolutionHeightDPI] = Json::Value(static_cast<int>(info.nHeight));
  out[DAXIMDCodecs] = Json::Value(text(info.szVideoCodec) + " " + text(info.szAudioCodec));
  out[DAXIMDMediaTypes] = Json::Value(text(info.szContainer));
  return true;
}

// Appends one tag's text to the attribute it feeds, after a blank, or sets it alone when the
// member is absent or holds no text.
void add_tag_value(Json::Value& out, const std::string& key, const std::string& value) {
  if (out.isMember(key) && out[key].isConvertibleTo(Json::stringValue)) {
    out[key] = Json::Value(out[key].asString() + " " + value);
  } else {
    out[key] = Json::Value(value);
  }
}

// A tag's text as the record's texts are: Exif ASCII and IPTC texts name no charset, and bytes
// that are not UTF-8 are the Windows-1252 of older cameras and editors. Each value is converted
// before it is joined, so that one attribute never mixes the two.
template <class Tag>
std::string tag_text(const Tag& tag) {
  return utf8_or_windows_1252(tag.toString());
}

struct TagPattern {
  const boost::regex& regex;
  const std::string& attribute;
  KeyStart start;
};

const std::vector<TagPattern>& tag_patterns() {
  static const std::vector<TagPattern> patterns = [] {
    std::vector<TagPattern> all;
    for (const auto& [regex, attribute] : kTagPatterns) {
      all.push_back({regex, attribute, key_start(regex.str())});
    }
    return all;
  }();
  return patterns;
}

template <class Tags>
void harvest_collection(Json::Value& out, const Tags& tags) {
  const std::vector<TagPattern>& patterns = tag_patterns();
  for (const auto& tag : tags) {
    const std::string tag_key = tag.key();
    for (const TagPattern& pattern : patterns) {
      if (may_match(pattern.start, tag_key) && boost::regex_match(tag_key, pattern.regex)) {
        add_tag_value(out, pattern.attribute, tag_text(tag));
      }
    }
  }
}

// A source of our own, not a name: exiv2 would read "-" as standard input and "http://..." or
// "data:..." as a remote or inline resource rather than the file of that name. exiv2 refuses a
// whole photo for a damaged ICC profile, which no pattern reads: the profile is hidden from it, as
// the media library hides it, and so is a JPEG's maker note, whose tags no pattern reads either.
Exiv2::Image::AutoPtr open_image(const std::string& path) {
  auto io = std::make_unique<daxi::media::PhotoIo>(path);
  if (io->open() == 0) daxi::media::hide_from_exiv2(*io, true);
  return Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(io.release()));
}

// The XMP tags the media library reads too: a GIF's packet, which exiv2 does not read, and the
// <x:xmpmeta> element of a packet exiv2 refused for the bytes around it.
const Exiv2::XmpData& xmp_tags(Exiv2::Image& image, Exiv2::XmpData& decoded) {
  const std::string gif_packet = image.imageType() == Exiv2::ImageType::gif
                                     ? daxi::media::gif_texts(image.io()).xmp
                                     : std::string();
  return daxi::media::xmp_tags(image, gif_packet, decoded);
}

void harvest_tags(Json::Value& out, const __tag_DAXI_MEDIA_INFO& info) {
  // The media library's lock over exiv2, which its photo reader holds too, until the tags are
  // decoded: exiv2 decodes XMP through state the whole process shares.
  auto exiv2 = daxi::lock_exiv2();
  Exiv2::Image::AutoPtr image = open_image(text(info.szPath));
  if (image.get() == nullptr) {
    // Opening by name throws for a file of no known image type, where this open yields null.
    if (Exiv2::ImageFactory::getType(text(info.szPath)) == Exiv2::ImageType::none) {
      throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType, text(info.szPath));
    }
    report_failure(__LINE__, "Open exif failed", text(info.szPath).c_str());
    return;
  }
  image->readMetadata();
  Exiv2::XmpData decoded;
  const Exiv2::XmpData& xmp = xmp_tags(*image, decoded);
  exiv2.unlock();
  harvest_collection(out, image->exifData());
  harvest_collection(out, image->iptcData());
  harvest_collection(out, xmp);
}

bool map_photo(Json::Value& out, const __tag_DAXI_MEDIA_INFO& info) {
  out[DAXIMDDescription] = Json::Value(text(info.szDescription));
  out[DAXIMDAcquisitionMake] = Json::Value(text(info.szCameraMake));
  out[DAXIMDAcquisitionModel] = Json::Value(text(info.szCameraModel));
  out[DAXIMDExposureTimeString] = Json::Value(text(info.szExposureTime));
  out[DAXIMDAperture] = Json::Value(text(info.szAperture));
  out[DAXIMDResolutionWidthDPI] = Json::Value(static_cast<int>(info.nWidth));
  out[DAXIMDResolutionHeightDPI] = Json::Value(static_cast<int>(info.nHeight));
  out[DAXIMDISOSpeed] = Json::Value(static_cast<int>(info.nISOSpeed));
  long taken = 0;
  if (DAXI::CONTENT_EXTRACT::GetTimeFromString(&taken, text(info.szTakenTime))) {
    out[DAXIMDContentCreationDate] = Json::Value(taken);
  }
  harvest_tags(out, info);
  return true;
}

bool GetFieldsNeeded(Json::Value& out, const std::string& path, const Json::Value& config,
                     const __tag_DAXI_MEDIA_INFO& info) {
  const std::string extension = DAXI::CONTENT_EXTRACT::GetFileExtension(path, config);
  out[DAXIMDTitle] = Json::Value(text(info.szTitle));
  out[DAXIMDAlbum] = Json::Value(text(info.szAlbum));
  out[DAXIMDIdentifier] = Json::Value(text(info.szIdentifier));

  const char* ext = extension.c_str();
  if (BlDAXIIndexIsMusic(ext) || BlDAXIIndexIsPlaylist(ext)) return map_audio(out, info);
  if (BlDAXIIndexIsPhoto(ext)) return map_photo(out, info);
  if (BlDAXIIndexIsVideo(ext)) return map_video(out, info);
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetMeta(Json::Value& out,
                                                              const std::string& path,
                                                              const Json::Value& config) {
  __tag_DAXI_MEDIA_INFO info;
  memset(&info, 0, sizeof info);
  if (DAXIIDX_GetMediaInfo(path.c_str(), &info) < 0) {
    report_failure(__LINE__, "DAXIIDX_GetMediaInfo failed", path.c_str());
    return 0;
  }
  if (!GetFieldsNeeded(out, path, config, info)) {
    report_failure(__LINE__, "GetFieldsNeeded failed", path.c_str());
    return 0;
  }
  return 1;
}
