/*
 * Builds the expected side of the plug-in tests: one table per group of kinds, pairing an
 * attribute key with a function that reads its record field and with the JSON type the result must
 * have. The small factories turn a member pointer into such a function, so a row names its field
 * once and works on whichever record it is given later. One function picks the table, and the
 * other two walk it to list the keys or to build the object for a record. The tables are
 * function-local statics, built on the first call and shared by reference afterwards.
 */
#include "expected_attributes.h"

#include <cstring>
#include <stdexcept>

namespace daxi_test {
namespace {

using Record = __tag_DAXI_MEDIA_INFO;
using Field = std::function<Json::Value(const Record&)>;

// Reads up to the first NUL or the end of the array, so a field filled without a terminator gives
// exactly kRoom bytes.
template <size_t kRoom>
std::string text_of(const char (&field)[kRoom]) {
  return std::string(field, strnlen(field, kRoom));
}

// The array bound is deduced from the member pointer, so the lambda reads each field with its own
// room.
template <size_t kRoom>
Field text(char (Record::*field)[kRoom]) {
  return [field](const Record& r) { return Json::Value(text_of(r.*field)); };
}

// Two texts as they stand with one blank between them.
template <size_t kFirstRoom, size_t kSecondRoom>
Field joined(char (Record::*first)[kFirstRoom], char (Record::*second)[kSecondRoom]) {
  // The blank is added even beside an empty text: "Ann" with an empty second field gives "Ann ",
  // and two empty fields give " ".
  return [first, second](const Record& r) {
    return Json::Value(text_of(r.*first) + " " + text_of(r.*second));
  };
}

// An int32_t, uint32_t or float field, as the JSON number of its own type.
template <typename Number>
Field number(Number Record::*field) {
  // The field's type selects the Json::Value constructor: int32_t gives intValue, uint32_t gives
  // uintValue, and float is widened to double and gives realValue.
  return [field](const Record& r) { return Json::Value(r.*field); };
}

// The first list is taken by value, so appending to it leaves the caller's kCommon at its three
// rows.
std::vector<ExpectedAttribute> concatenated(std::vector<ExpectedAttribute> first,
                                            const std::vector<ExpectedAttribute>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

const std::vector<ExpectedAttribute>& expected_attributes(Kind kind) {
  // Has to be declared ahead of the other tables, because their initialisers copy from it.
  static const std::vector<ExpectedAttribute> kCommon = {
      {"DAXIMDTitle", text(&Record::szTitle), Json::stringValue},
      {"DAXIMDAlbum", text(&Record::szAlbum), Json::stringValue},
      {"DAXIMDIdentifier", text(&Record::szIdentifier), Json::stringValue},
  };
  static const std::vector<ExpectedAttribute> kAudio = concatenated(
      kCommon,
      {
          {"DAXIMDRecordingYear", number(&Record::nYear), Json::intValue},
          {"DAXIMDCreator", joined(&Record::szArtist, &Record::szArtist2), Json::stringValue},
          {"DAXIMDMusicalGenre", text(&Record::szGenre), Json::stringValue},
          {"DAXIMDComposer", text(&Record::szComposer), Json::stringValue},
          {"DAXIMDComment", text(&Record::szComment), Json::stringValue},
          {"DAXIMDDurationSecond", number(&Record::fDuration), Json::realValue},
          {"DAXIMDAudioBitRate", number(&Record::nAudioBitRate), Json::uintValue},
          {"DAXIMDAudioSampleRate", number(&Record::nSampleRate), Json::intValue},
          {"DAXIMDAudioChannelCount", number(&Record::nChannels), Json::intValue},
          {"DAXIMDAudioTrackNumber", number(&Record::nTrack2), Json::intValue},  // not nTrack
          {"DAXIMDCodecs", text(&Record::szAudioCodec), Json::stringValue},
      });
  // Three common rows and eight of its own make 11, the member count mapping_test.cpp expects for
  // a photo whose time is not accepted.
  static const std::vector<ExpectedAttribute> kPhoto = concatenated(
      kCommon, {
                   {"DAXIMDDescription", text(&Record::szDescription), Json::stringValue},
                   {"DAXIMDAcquisitionMake", text(&Record::szCameraMake), Json::stringValue},
                   {"DAXIMDAcquisitionModel", text(&Record::szCameraModel), Json::stringValue},
                   {"DAXIMDExposureTimeString", text(&Record::szExposureTime), Json::stringValue},
                   {"DAXIMDAperture", text(&Record::szAperture), Json::stringValue},
                   {"DAXIMDResolutionWidthDPI", number(&Record::nWidth), Json::intValue},
                   {"DAXIMDResolutionHeightDPI", number(&Record::nHeight), Json::intValue},
                   {"DAXIMDISOSpeed", number(&Record::nISOSpeed), Json::intValue},
               });
  static const std::vector<ExpectedAttribute> kVideo = concatenated(
      kCommon,
      {
          {"DAXIMDDurationSecond", number(&Record::fDuration), Json::realValue},
          {"DAXIMDAudioBitRate", number(&Record::nAudioBitRate), Json::uintValue},
          {"DAXIMDTotalBitRate", number(&Record::nTotalBitRate), Json::uintValue},
          {"DAXIMDVideoBitRate", number(&Record::nVideoBitRate), Json::uintValue},
          {"DAXIMDAudioSampleRate", number(&Record::nSampleRate), Json::intValue},
          {"DAXIMDAudioChannelCount", number(&Record::nChannels), Json::intValue},
          {"DAXIMDResolutionWidthDPI", number(&Record::nWidth), Json::intValue},
          {"DAXIMDResolutionHeightDPI", number(&Record::nHeight), Json::intValue},
          {"DAXIMDCodecs", joined(&Record::szVideoCodec, &Record::szAudioCodec), Json::stringValue},
          {"DAXIMDMediaTypes", text(&Record::szContainer), Json::stringValue},
      });
  // Music and playlist share one table, so a change to kAudio changes what is expected of both.
  switch (kind) {
    case Kind::kMusic:
    case Kind::kPlaylist:
      return kAudio;
    case Kind::kPhoto:
      return kPhoto;
    case Kind::kVideo:
      return kVideo;
    case Kind::kNone:
      break;
  }
  return kCommon;
}

std::vector<std::string> expected_keys(Kind kind) {
  std::vector<std::string> keys;
  for (const ExpectedAttribute& row : expected_attributes(kind)) keys.push_back(row.key);
  return keys;
}

Json::Value expected_object(Kind kind, const Record& record) {
  Json::Value object(Json::objectValue);
  for (const ExpectedAttribute& row : expected_attributes(kind)) {
    const Json::Value value = row.field(record);
    // Catches a row whose declared type disagrees with its field, such as a uint32_t field listed
    // as intValue, before the value is compared with the plug-in's output.
    if (value.type() != row.type) {
      throw std::logic_error(std::string(row.key) + ": its record field gives another JSON type");
    }
    object[row.key] = value;
  }
  return object;
}

}  // namespace daxi_test
