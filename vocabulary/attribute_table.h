// What the host and its documents know about each attribute the plug-in writes: the kinds of file
// that get it, its JSON type, unit and source, and where the index and the table show it.
// --list-attributes, the index's views and full-text columns and the table's detail column are
// all made from these rows; docs/attributes.md is checked against them. The plug-in itself does
// not read this table: its mappings follow the record's contract, and tests hold the two together.
#pragma once

#include <string>

#include "attribute_keys.h"

namespace daxi {

// Kinds of file, as bits of a set, and the names the host and its index give them.
constexpr unsigned kAudioKind = 1u << 0;
constexpr unsigned kPlaylistKind = 1u << 1;
constexpr unsigned kPhotoKind = 1u << 2;
constexpr unsigned kVideoKind = 1u << 3;
constexpr unsigned kNoKind = 1u << 4;
// Written before the kind is known, so files of no kind get it too.
constexpr unsigned kAllKinds = kAudioKind | kPlaylistKind | kPhotoKind | kVideoKind | kNoKind;

struct KindName {
  unsigned kind;
  const char* name;
};

// In the order the plug-in tries the kinds.
constexpr KindName kKindNames[] = {{kAudioKind, "audio"},
                                   {kPlaylistKind, "playlist"},
                                   {kPhotoKind, "photo"},
                                   {kVideoKind, "video"},
                                   {kNoKind, "other"}};

// The JSON type a reader of the output sees; "integer" is a signed or an unsigned one.
enum class JsonType { kString, kInteger, kNumber };

inline const char* json_type_name(JsonType type) {
  switch (type) {
    case JsonType::kString:
      return "string";
    case JsonType::kInteger:
      return "integer";
    case JsonType::kNumber:
      return "number";
  }
  return "";
}

// The unit of an attribute that holds an instant; --where takes a date for it too.
constexpr char kEpochSecondsUnit[] = "seconds since 1970-01-01 UTC";

// How the index's view of a kind shows the value.
enum class ViewForm {
  kAsIs,
  kTrimmed,  // without the blank a join of two texts leaves when the second is empty
  kUtcTime,  // seconds since 1970 as "YYYY-MM-DD HH:MM:SS"
};

// A column of the view of one kind. Its place counts after the id and the path, from 1: the
// views of an existing index keep their column order, so a new column comes last.
struct ViewColumn {
  unsigned kind;  // 0: no column
  int place;
  const char* name;
  ViewForm form;
};

// A column of the full-text index, by the name a query uses; place 0: the value is not searched.
// The path is the last column, after these.
struct SearchColumn {
  int place;
  const char* name;
};

// A facet of the search service: the matching files counted by the attribute's value, or by the
// year (UTC) of a time in seconds.
enum class FacetForm { kNone, kValue, kYear };
struct Facet {
  const char* name = nullptr;
  FacetForm form = FacetForm::kNone;
};

struct AttributeInfo {
  const std::string& key;
  unsigned kinds;
  JsonType type;
  const char* unit;
  const char* source;
  SearchColumn search;
  unsigned detail;  // the kinds whose table row shows it beside the title, in this order
  ViewColumn views[4];
  Facet facet = {};
};

// One row per attribute, in the order --list-attributes and docs/attributes.md give them.
// "record" names the media-info record's field the value is copied from; "tag" an embedded tag of
// a photo, by its exiv2 key, added to the text there after one blank (vocabulary/tag_patterns.h).
const AttributeInfo kAttributeTable[] = {
    {DAXIMDTitle,
     kAllKinds,
     JsonType::kString,
     "-",
     "record szTitle: the title tag (audio, video), Xmp.dc.title or Iptc ObjectName or Exif "
     "XPTitle or a PNG \"Title\" text (photo), the playlist's own title",
     {1, "title"},
     0,
     {{kPhotoKind, 1, "title", ViewForm::kAsIs},
      {kAudioKind, 1, "title", ViewForm::kAsIs},
      {kVideoKind, 1, "title", ViewForm::kAsIs},
      {kPlaylistKind, 1, "title", ViewForm::kAsIs}}},
    {DAXIMDAlbum,
     kAllKinds,
     JsonType::kString,
     "-",
     "record szAlbum: the album tag (audio, video)",
     {2, "album"},
     0,
     {{kAudioKind, 3, "album", ViewForm::kAsIs}, {kPlaylistKind, 2, "album", ViewForm::kAsIs}},
     {"album", FacetForm::kValue}},
    {DAXIMDIdentifier,
     kAllKinds,
     JsonType::kString,
     "-",
     "record szIdentifier: Exif.Photo.ImageUniqueID, else Canon's maker-note one (photo); then tag "
     "Xmp.dc.Identifier",
     {},
     0,
     {}},
    {DAXIMDRecordingYear,
     kAudioKind | kPlaylistKind,
     JsonType::kInteger,
     "year",
     "record nYear: the date tag",
     {},
     0,
     {{kAudioKind, 6, "year", ViewForm::kAsIs}}},
    {DAXIMDCreator,
     kAudioKind | kPlaylistKind | kPhotoKind,
     JsonType::kString,
     "-",
     "record szArtist, one blank, szArtist2: the artist and album artist tags, a playlist's "
     "author (audio, playlist); tag Xmp.xmp.CreatorTool (photo)",
     {3, "creator"},
     kAudioKind | kPlaylistKind,
     {{kAudioKind, 2, "artist", ViewForm::kTrimmed},
      {kPlaylistKind, 3, "creator", ViewForm::kTrimmed}},
     {"artist", FacetForm::kValue}},
    {DAXIMDMusicalGenre,
     kAudioKind | kPlaylistKind,
     JsonType::kString,
     "-",
     "record szGenre: the genre tag",
     {5, "genre"},
     0,
     {{kAudioKind, 5, "genre", ViewForm::kAsIs}},
     {"genre", FacetForm::kValue}},
    {DAXIMDComposer,
     kAudioKind | kPlaylistKind,
     JsonType::kString,
     "-",
     "record szComposer: the composer tag",
     {4, "composer"},
     0,
     {{kAudioKind, 4, "composer", ViewForm::kAsIs}}},
    {DAXIMDComment,
     kAudioKind | kPlaylistKind,
     JsonType::kString,
     "-",
     "record szComment: the comment tag, a playlist's annotation or description",
     {6, "comment"},
     0,
     {{kAudioKind, 13, "comment", ViewForm::kAsIs}}},
    {DAXIMDDurationSecond,
     kAudioKind | kPlaylistKind | kVideoKind,
     JsonType::kNumber,
     "seconds",
     "record fDuration, single precision widened to double; a playlist's known entry lengths "
     "added up",
     {},
     0,
     {{kAudioKind, 8, "duration", ViewForm::kAsIs},
      {kVideoKind, 2, "duration", ViewForm::kAsIs},
      {kPlaylistKind, 4, "duration", ViewForm::kAsIs}}},
    {DAXIMDAudioBitRate,
     kAudioKind | kPlaylistKind | kVideoKind,
     JsonType::kInteger,
     "bit/s",
     "record nAudioBitRate",
     {},
     0,
     {{kAudioKind, 9, "bit_rate", ViewForm::kAsIs},
      {kVideoKind, 9, "audio_bit_rate", ViewForm::kAsIs}}},
    {DAXIMDAudioSampleRate,
     kAudioKind | kPlaylistKind | kVideoKind,
     JsonType::kInteger,
     "Hz",
     "record nSampleRate",
     {},
     0,
     {{kAudioKind, 10, "sample_rate", ViewForm::kAsIs},
      {kVideoKind, 10, "sample_rate", ViewForm::kAsIs}}},
    {DAXIMDAudioChannelCount,
     kAudioKind | kPlaylistKind | kVideoKind,
     JsonType::kInteger,
     "channels",
     "record nChannels",
     {},
     0,
     {{kAudioKind, 11, "channels", ViewForm::kAsIs},
      {kVideoKind, 11, "channels", ViewForm::kAsIs}}},
    {DAXIMDAudioTrackNumber,
     kAudioKind | kPlaylistKind,
     JsonType::kInteger,
     "-",
     "record nTrack2: the track tag",
     {},
     0,
     {{kAudioKind, 7, "track", ViewForm::kAsIs}}},
    {DAXIMDCodecs,
     kAudioKind | kPlaylistKind | kVideoKind,
     JsonType::kString,
     "-",
     "record szAudioCodec (audio); szVideoCodec, one blank, szAudioCodec (video): FFmpeg's "
     "codec names",
     {},
     kVideoKind,
     {{kAudioKind, 12, "codec", ViewForm::kAsIs}, {kVideoKind, 5, "codecs", ViewForm::kTrimmed}}},
    {DAXIMDTotalBitRate,
     kVideoKind,
     JsonType::kInteger,
     "bit/s",
     "record nTotalBitRate",
     {},
     0,
     {{kVideoKind, 7, "bit_rate", ViewForm::kAsIs}}},
    {DAXIMDVideoBitRate,
     kVideoKind,
     JsonType::kInteger,
     "bit/s",
     "record nVideoBitRate",
     {},
     0,
     {{kVideoKind, 8, "video_bit_rate", ViewForm::kAsIs}}},
    {DAXIMDResolutionWidthDPI,
     kPhotoKind | kVideoKind,
     JsonType::kInteger,
     "pixels",
     "record nWidth: the width in pixels, not dots per inch",
     {},
     0,
     {{kPhotoKind, 4, "width", ViewForm::kAsIs}, {kVideoKind, 3, "width", ViewForm::kAsIs}}},
    {DAXIMDResolutionHeightDPI,
     kPhotoKind | kVideoKind,
     JsonType::kInteger,
     "pixels",
     "record nHeight: the height in pixels, not dots per inch",
     {},
     0,
     {{kPhotoKind, 5, "height", ViewForm::kAsIs}, {kVideoKind, 4, "height", ViewForm::kAsIs}}},
    {DAXIMDMediaTypes,
     kVideoKind,
     JsonType::kString,
     "-",
     "record szContainer: libavformat's names of the container format, as \"mov,mp4,m4a\"",
     {},
     0,
     {{kVideoKind, 6, "container", ViewForm::kAsIs}}},
    {DAXIMDDescription,
     kPhotoKind,
     JsonType::kString,
     "-",
     "record szDescription: Xmp.dc.description, the file's comment (JPEG's, PNG's \"Description\" "
     "text), a PNG \"Comment\" text or GIF comment, or Exif.Photo.UserComment, the first that is "
     "no camera's or encoder's stamp and not the Exif description or IPTC caption the tags add; "
     "then tags Xmp.dc.subject, Iptc.Application2.Keywords, Iptc.Application2.Caption, "
     "Exif.Image.ImageDescription",
     {7, "description"},
     0,
     {{kPhotoKind, 10, "description", ViewForm::kAsIs}}},
    {DAXIMDAcquisitionMake,
     kPhotoKind,
     JsonType::kString,
     "-",
     "record szCameraMake: Exif.Image.Make, else Xmp.tiff.Make",
     {8, "make"},
     kPhotoKind,
     {{kPhotoKind, 2, "make", ViewForm::kAsIs}}},
    {DAXIMDAcquisitionModel,
     kPhotoKind,
     JsonType::kString,
     "-",
     "record szCameraModel: Exif.Image.Model, else Xmp.tiff.Model",
     {9, "model"},
     kPhotoKind,
     {{kPhotoKind, 3, "model", ViewForm::kAsIs}},
     {"model", FacetForm::kValue}},
    {DAXIMDExposureTimeString,
     kPhotoKind,
     JsonType::kString,
     "seconds, as \"1/250\"",
     "record szExposureTime: ExposureTime, else ShutterSpeedValue (Exif, else XMP)",
     {},
     0,
     {{kPhotoKind, 7, "exposure", ViewForm::kAsIs}}},
    {DAXIMDAperture,
     kPhotoKind,
     JsonType::kString,
     "f-number, as \"f/2.8\"",
     "record szAperture: FNumber, else ApertureValue (Exif, else XMP)",
     {},
     0,
     {{kPhotoKind, 8, "aperture", ViewForm::kAsIs}}},
    {DAXIMDISOSpeed,
     kPhotoKind,
     JsonType::kInteger,
     "ISO",
     "record nISOSpeed: Exif ISO speed ratings, else the Canon, Casio or Kodak maker note's ISO",
     {},
     0,
     {{kPhotoKind, 6, "iso", ViewForm::kAsIs}}},
    {DAXIMDContentCreationDate,
     kPhotoKind,
     JsonType::kInteger,
     kEpochSecondsUnit,
     "record szTakenTime (Exif DateTimeOriginal, XMP's and IPTC's creation times, Exif "
     "DateTimeDigitized or DateTime, with their offsets) read by GetTimeFromString; absent when "
     "it is no date",
     {},
     0,
     {{kPhotoKind, 9, "taken", ViewForm::kUtcTime}},
     {"year", FacetForm::kYear}},
    {DAXIMDStarRating, kPhotoKind, JsonType::kString, "-", "tag Xmp.xmp.Rating", {}, 0, {}},
    {DAXIMDFSLabel, kPhotoKind, JsonType::kString, "-", "tag Xmp.xmp.Label", {}, 0, {}},
    {DAXIMDHeadline, kPhotoKind, JsonType::kString, "-", "tag Xmp.photoshop.headline", {}, 0, {}},
    {DAXIMDPublishers, kPhotoKind, JsonType::kString, "-", "tag Xmp.xmp.Publisher", {}, 0, {}},
    {DAXIMDPeopleDisplayName,
     kPhotoKind,
     JsonType::kString,
     "-",
     "tag Xmp.MP.RegionInfo/MPRI:Regions[N]/MPReg:PersonDisplayName",
     {},
     0,
     {}},
};

// "all", or the names of the kinds in the order the plug-in tries them, parted by a blank.
inline std::string kinds_text(unsigned kinds) {
  if (kinds == kAllKinds) return "all";
  std::string text;
  for (const KindName& kind : kKindNames) {
    if ((kinds & kind.kind) != 0) text += (text.empty() ? "" : " ") + std::string(kind.name);
  }
  return text;
}

// The bit of a kind's name; 0 for a name that is none.
inline unsigned kind_named(const std::string& name) {
  for (const KindName& kind : kKindNames) {
    if (name == kind.name) return kind.kind;
  }
  return 0;
}

}  // namespace daxi
