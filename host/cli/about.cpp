#include "cli/about.h"

#include <dlfcn.h>
#include <json/version.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "attribute_keys.h"
#include "common/producer.h"
#include "daxi_media_library.h"
#include "pool/plugin.h"

namespace daxi::host {
namespace {

struct Attribute {
  const std::string& key;
  const char* kinds;
  const char* type;
  const char* unit;
  const char* source;
};

// What the plug-in writes for each kind: its per-kind mappings from the media-info record, and
// for photos the embedded tags of its pattern table, added after one blank to a text already there.
const Attribute kAttributes[] = {
    {DAXIMDTitle, "all", "string", "-",
     "record szTitle: the title tag (audio, video), Xmp.dc.title or Iptc ObjectName or Exif "
     "XPTitle (photo), the playlist's own title"},
    {DAXIMDAlbum, "all", "string", "-", "record szAlbum: the album tag (audio, video)"},
    {DAXIMDIdentifier, "all", "string", "-",
     "record szIdentifier: Exif.Photo.ImageUniqueID, else Canon's maker-note one (photo); then tag "
     "Xmp.dc.Identifier"},
    {DAXIMDRecordingYear, "audio playlist", "integer", "year", "record nYear: the date tag"},
    {DAXIMDCreator, "audio playlist photo", "string", "-",
     "record szArtist, one blank, szArtist2: the artist and album artist tags, a playlist's "
     "author (audio, playlist); tag Xmp.xmp.CreatorTool (photo)"},
    {DAXIMDMusicalGenre, "audio playlist", "string", "-", "record szGenre: the genre tag"},
    {DAXIMDComposer, "audio playlist", "string", "-", "record szComposer: the composer tag"},
    {DAXIMDComment, "audio playlist", "string", "-",
     "record szComment: the comment tag, a playlist's annotation or description"},
    {DAXIMDDurationSecond, "audio playlist video", "number", "seconds",
     "record fDuration, single precision widened to double; a playlist's known entry lengths "
     "added up"},
    {DAXIMDAudioBitRate, "audio playlist video", "integer", "bit/s", "record nAudioBitRate"},
    {DAXIMDAudioSampleRate, "audio playlist video", "integer", "Hz", "record nSampleRate"},
    {DAXIMDAudioChannelCount, "audio playlist video", "integer", "channels", "record nChannels"},
    {DAXIMDAudioTrackNumber, "audio playlist", "integer", "-", "record nTrack2: the track tag"},
    {DAXIMDCodecs, "audio playlist video", "string", "-",
     "record szAudioCodec (audio); szVideoCodec, one blank, szAudioCodec (video): FFmpeg's "
     "codec names"},
    {DAXIMDTotalBitRate, "video", "integer", "bit/s", "record nTotalBitRate"},
    {DAXIMDVideoBitRate, "video", "integer", "bit/s", "record nVideoBitRate"},
    {DAXIMDResolutionWidthDPI, "photo video", "integer", "pixels",
     "record nWidth: the width in pixels, not dots per inch"},
    {DAXIMDResolutionHeightDPI, "photo video", "integer", "pixels",
     "record nHeight: the height in pixels, not dots per inch"},
    {DAXIMDMediaTypes, "video", "string", "-",
     "record szContainer: libavformat's names of the container format, as \"mov,mp4,m4a\""},
    {DAXIMDDescription, "photo", "string", "-",
     "record szDescription: Xmp.dc.description, the file's comment or Exif.Photo.UserComment; "
     "then tags Xmp.dc.subject, Iptc.Application2.Keywords, Iptc.Application2.Caption, "
     "Exif.Image.ImageDescription"},
    {DAXIMDAcquisitionMake, "photo", "string", "-",
     "record szCameraMake: Exif.Image.Make, else Xmp.tiff.Make"},
    {DAXIMDAcquisitionModel, "photo", "string", "-",
     "record szCameraModel: Exif.Image.Model, else Xmp.tiff.Model"},
    {DAXIMDExposureTimeString, "photo", "string", "seconds, as \"1/250\"",
     "record szExposureTime: ExposureTime, else ShutterSpeedValue (Exif, else XMP)"},
    {DAXIMDAperture, "photo", "string", "f-number, as \"f/2.8\"",
     "record szAperture: FNumber, else ApertureValue (Exif, else XMP)"},
    {DAXIMDISOSpeed, "photo", "integer", "ISO",
     "record nISOSpeed: Exif ISO speed ratings, else the Canon, Casio or Kodak maker note's ISO"},
    {DAXIMDContentCreationDate, "photo", "integer", "seconds since 1970-01-01 UTC",
     "record szTakenTime (Exif DateTimeOriginal, DateTimeDigitized or DateTime, with its offset) "
     "read by GetTimeFromString; absent when it is no date"},
    {DAXIMDStarRating, "photo", "string", "-", "tag Xmp.xmp.Rating"},
    {DAXIMDFSLabel, "photo", "string", "-", "tag Xmp.xmp.Label"},
    {DAXIMDHeadline, "photo", "string", "-", "tag Xmp.photoshop.headline"},
    {DAXIMDPublishers, "photo", "string", "-", "tag Xmp.xmp.Publisher"},
    {DAXIMDPeopleDisplayName, "photo", "string", "-",
     "tag Xmp.MP.RegionInfo/MPRI:Regions[N]/MPReg:PersonDisplayName"},
};

struct BuildIdSearch {
  const char* file;  // as the loader names the object
  std::string id;
};

// The GNU build id in the program headers of the loaded object search->file.
int find_build_id(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<BuildIdSearch*>(data);
  if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, search->file) != 0) return 0;
  search->id = build_id(*info);
  return 1;
}

std::string plugin_line(const std::string& given) {
  std::string error;
  const std::string path = plugin_path(given, &error);
  if (path.empty()) return "plug-in: none found\n";
  const GetMetaFunction entry = load_plugin(path, &error);
  if (entry == nullptr) return "plug-in: " + error + "\n";
  Dl_info where;
  BuildIdSearch search{nullptr, ""};
  if (dladdr(reinterpret_cast<void*>(entry), &where) != 0) {
    search.file = where.dli_fname;
    dl_iterate_phdr(find_build_id, &search);
  }
  return "plug-in: " + path + (search.id.empty() ? "" : ", build id " + search.id) + "\n";
}

}  // namespace

// The media library names the libraries it reads with, so the program need not link them.
std::string version_text(const std::string& plugin_path) {
  return std::string("daxi-extract ") + DAXI_VERSION + "\n" + plugin_line(plugin_path) +
         daxi_index_library_versions() + "jsoncpp " + JSONCPP_VERSION_STRING + "\n";
}

std::string attribute_reference() {
  const char* kHeader[] = {"KEY", "KINDS", "TYPE", "UNIT", "SOURCE"};
  size_t widths[4] = {};
  for (size_t i = 0; i < 4; ++i) widths[i] = std::strlen(kHeader[i]);
  for (const Attribute& a : kAttributes) {
    widths[0] = std::max(widths[0], a.key.size());
    widths[1] = std::max(widths[1], std::strlen(a.kinds));
    widths[2] = std::max(widths[2], std::strlen(a.type));
    widths[3] = std::max(widths[3], std::strlen(a.unit));
  }
  const auto line = [&](const std::string& key, const char* kinds, const char* type,
                        const char* unit, const char* source) {
    std::string out;
    const std::string fields[] = {key, kinds, type, unit};
    for (size_t i = 0; i < 4; ++i)
      out += fields[i] + std::string(widths[i] + 2 - fields[i].size(), ' ');
    return out + source + "\n";
  };
  std::string out = line(kHeader[0], kHeader[1], kHeader[2], kHeader[3], kHeader[4]);
  for (const Attribute& a : kAttributes) out += line(a.key, a.kinds, a.type, a.unit, a.source);
  return out;
}

}  // namespace daxi::host
