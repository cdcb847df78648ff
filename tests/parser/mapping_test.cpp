// The per-kind mappings from the media-info record to attributes, with their JSON types.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "case_name.h"
#include "expected_attributes.h"
#include "host_doubles.h"
#include "plugin_harness.h"

namespace daxi_test {
namespace {

// Every field its own value, reserved bytes non-zero, so a wrong offset or a swapped field shows.
void fill_full_record(__tag_DAXI_MEDIA_INFO& r) {
  memset(r.reserved0, 0xE1, sizeof r.reserved0);
  memset(r.reserved1, 0xE2, sizeof r.reserved1);
  memset(r.reserved2, 0xE3, sizeof r.reserved2);
  memset(r.reserved3, 0xE4, sizeof r.reserved3);
  memset(r.reserved4, 0xE5, sizeof r.reserved4);
  // A real image, because the photo kind opens the record's path and would otherwise end in an
  // exception.
  set_text(r.szPath, blank_jpeg());
  set_text(r.szDescription, "description text");
  // Differs from nTrack2 below (3 against 11), so taking the track number from the wrong field
  // shows.
  r.nTrack = 3;
  r.nYear = 1987;
  set_text(r.szTitle, "title text");
  set_text(r.szAlbum, "album text");
  set_text(r.szArtist, "artist one");
  set_text(r.szArtist2, "artist two");
  set_text(r.szGenre, "genre text");
  set_text(r.szComposer, "composer text");
  set_text(r.szComment, "comment text");
  set_text(r.szCameraMake, "camera make");
  set_text(r.szCameraModel, "camera model");
  set_text(r.szExposureTime, "1/250");
  set_text(r.szAperture, "f/2.8");
  // Goes to the time parser as text and is not itself an attribute.
  set_text(r.szTakenTime, "2001:02:03 04:05:06");
  r.fDuration = 215.3f;
  // Above 2147483647, the largest int32_t, so reading it as signed would give -1294967295.
  r.nAudioBitRate = 3000000001u;
  r.nTotalBitRate = 2500002u;
  r.nVideoBitRate = 1800003u;
  r.nSampleRate = 44100;
  r.nChannels = 6;
  r.nWidth = 4000;
  r.nHeight = 3000;
  r.nTrack2 = 11;
  r.nISOSpeed = 800;
  set_text(r.szVideoCodec, "h264");
  set_text(r.szContainer, "mov,mp4,m4a,3gp");
  set_text(r.szAudioCodec, "aac");
  set_text(r.szIdentifier, "identifier text");
}

// One kind with either a full or an empty record, and the number of members the output must have.
struct RecordCase {
  const char* name;
  Kind kind;
  bool full;  // the full record and an accepting time parser, else all zero but the path
  unsigned members;
};

// The counts are written out by hand rather than taken from expected_attributes, so a row lost
// from the shared table shows up here. A full photo has 12 members and a zero one 11, because the
// creation date appears only when the time parser accepts.
const RecordCase kRecordCases[] = {
    {"music_full", Kind::kMusic, true, 14},  {"playlist_full", Kind::kPlaylist, true, 14},
    {"photo_full", Kind::kPhoto, true, 12},  {"video_full", Kind::kVideo, true, 13},
    {"music_zero", Kind::kMusic, false, 14}, {"playlist_zero", Kind::kPlaylist, false, 14},
    {"photo_zero", Kind::kPhoto, false, 11}, {"video_zero", Kind::kVideo, false, 13},
};

class RecordTest : public PluginTest, public testing::WithParamInterface<RecordCase> {};

// A zero record must still give each attribute of its kind, as empty text, a single blank for
// joined texts, or 0. Empty fields are written, not left out.
TEST_P(RecordTest, WritesExactlyTheKindsAttributesWithTheirTypes) {
  const RecordCase& c = GetParam();
  if (c.full) {
    fill_full_record(doubles().record);
    doubles().time_accepts = true;
    // 981173106 is 2001-02-03 04:05:06 UTC, in line with szTakenTime above, although the double
    // returns it without parsing anything.
    doubles().time_value = 981173106;
  } else {
    // The path is set for the zero cases too, since the photo among them needs an image that
    // opens.
    set_text(doubles().record.szPath, blank_jpeg());
  }
  Json::Value expected = expected_object(c.kind, doubles().record);
  if (c.full && c.kind == Kind::kPhoto) {
    // Added by hand because the value comes from the time parser and so has no row in the table.
    expected["DAXIMDContentCreationDate"] = Json::Value(Json::Int64{981173106});
  }
  answer_as(c.kind);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  // Gives a short message when a member is missing or extra, before the full comparison.
  EXPECT_EQ(out.size(), c.members);
  expect_same_object(out, expected);
  EXPECT_TRUE(doubles().log.empty());
}

INSTANTIATE_TEST_SUITE_P(FullAndZero, RecordTest, testing::ValuesIn(kRecordCases), CaseName());

TEST_F(PluginTest, MusicAndPlaylistGiveIdenticalObjects) {
  fill_full_record(doubles().record);
  // A copy, not a reference: reset_doubles in the loop zeroes the shared record, which is then
  // restored from here.
  const __tag_DAXI_MEDIA_INFO record = doubles().record;
  Json::Value objects[2];
  const Kind kinds[2] = {Kind::kMusic, Kind::kPlaylist};
  for (int i = 0; i < 2; ++i) {
    reset_doubles();
    doubles().record = record;
    answer_as(kinds[i]);
    EXPECT_EQ(get_meta(objects[i], "x"), 1);
  }
  EXPECT_EQ(objects[0], objects[1]);
}

// Two texts, the attribute they are joined into, and the exact result. The kind decides which pair
// of record fields they go into.
struct JoinCase {
  const char* name;
  Kind kind;
  const char* first;   // szArtist for audio, szVideoCodec for video
  const char* second;  // szArtist2 for audio, szAudioCodec for video
  const char* key;
  const char* expected;
};

// Nothing is trimmed and no blank is saved: " Ann  " and "  Bob " keep their own blanks around the
// added one, which makes two, one and two, five in a row between the names.
const JoinCase kJoinCases[] = {
    {"artists_both_empty", Kind::kMusic, "", "", "DAXIMDCreator", " "},
    {"artists_second_empty", Kind::kMusic, "Ann", "", "DAXIMDCreator", "Ann "},
    {"artists_first_empty", Kind::kMusic, "", "Bob", "DAXIMDCreator", " Bob"},
    {"artists_blank_edged", Kind::kPlaylist, " Ann  ", "  Bob ", "DAXIMDCreator", " Ann     Bob "},
    {"codecs_both_empty", Kind::kVideo, "", "", "DAXIMDCodecs", " "},
    {"codecs_audio_empty", Kind::kVideo, "hevc", "", "DAXIMDCodecs", "hevc "},
    {"codecs_video_empty", Kind::kVideo, "", "opus", "DAXIMDCodecs", " opus"},
    {"codecs_blank_edged", Kind::kVideo, "vp9 ", " opus", "DAXIMDCodecs", "vp9   opus"},
};

class JoinTest : public PluginTest, public testing::WithParamInterface<JoinCase> {};

TEST_P(JoinTest, PutsExactlyOneBlankBetweenTheTextsAsTheyStand) {
  const JoinCase& c = GetParam();
  __tag_DAXI_MEDIA_INFO& r = doubles().record;
  // Playlist cases take the other branch together with music, since both join the artists.
  if (c.kind == Kind::kVideo) {
    set_text(r.szVideoCodec, c.first);
    set_text(r.szAudioCodec, c.second);
  } else {
    set_text(r.szArtist, c.first);
    set_text(r.szArtist2, c.second);
  }
  answer_as(c.kind);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  EXPECT_EQ(out[c.key], Json::Value(c.expected));
}

INSTANTIATE_TEST_SUITE_P(EmptyAndBlankEdged, JoinTest, testing::ValuesIn(kJoinCases), CaseName());

// A zero in nTrack2 is written as it stands. With 3 in nTrack, a fallback to the first field when
// the second is zero would give 3 here.
TEST_F(PluginTest, TrackNumberComesFromTheSecondTrackField) {
  doubles().record.nTrack = 3;
  doubles().record.nTrack2 = 0;
  answer_as(Kind::kMusic);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  EXPECT_EQ(out["DAXIMDAudioTrackNumber"].type(), Json::intValue);
  EXPECT_EQ(out["DAXIMDAudioTrackNumber"], Json::Value(0));
}

// Names the field by its byte offset, so signed and unsigned fields fit into one table without a
// member pointer type for each.
struct AllBitsCase {
  const char* name;
  Kind kind;
  size_t offset;
  const char* key;
  Json::Value expected;
};

// The same four 0xFF bytes read as 4294967295 from a uint32_t and as -1 from an int32_t. The three
// bit rates are unsigned; the year, rates of samples, channels, track, sizes and ISO speed are
// signed.
const AllBitsCase kAllBitsCases[] = {
    {"audio_bit_rate", Kind::kMusic, offsetof(__tag_DAXI_MEDIA_INFO, nAudioBitRate),
     "DAXIMDAudioBitRate", Json::Value(4294967295u)},
    {"year", Kind::kMusic, offsetof(__tag_DAXI_MEDIA_INFO, nYear), "DAXIMDRecordingYear",
     Json::Value(-1)},
    {"sample_rate", Kind::kMusic, offsetof(__tag_DAXI_MEDIA_INFO, nSampleRate),
     "DAXIMDAudioSampleRate", Json::Value(-1)},
    {"channels", Kind::kPlaylist, offsetof(__tag_DAXI_MEDIA_INFO, nChannels),
     "DAXIMDAudioChannelCount", Json::Value(-1)},
    {"track", Kind::kMusic, offsetof(__tag_DAXI_MEDIA_INFO, nTrack2), "DAXIMDAudioTrackNumber",
     Json::Value(-1)},
    {"video_audio_bit_rate", Kind::kVideo, offsetof(__tag_DAXI_MEDIA_INFO, nAudioBitRate),
     "DAXIMDAudioBitRate", Json::Value(4294967295u)},
    {"total_bit_rate", Kind::kVideo, offsetof(__tag_DAXI_MEDIA_INFO, nTotalBitRate),
     "DAXIMDTotalBitRate", Json::Value(4294967295u)},
    {"video_bit_rate", Kind::kVideo, offsetof(__tag_DAXI_MEDIA_INFO, nVideoBitRate),
     "DAXIMDVideoBitRate", Json::Value(4294967295u)},
    {"video_width", Kind::kVideo, offsetof(__tag_DAXI_MEDIA_INFO, nWidth),
     "DAXIMDResolutionWidthDPI", Json::Value(-1)},
    {"video_height", Kind::kVideo, offsetof(__tag_DAXI_MEDIA_INFO, nHeight),
     "DAXIMDResolutionHeightDPI", Json::Value(-1)},
    {"photo_width", Kind::kPhoto, offsetof(__tag_DAXI_MEDIA_INFO, nWidth),
     "DAXIMDResolutionWidthDPI", Json::Value(-1)},
    {"photo_height", Kind::kPhoto, offsetof(__tag_DAXI_MEDIA_INFO, nHeight),
     "DAXIMDResolutionHeightDPI", Json::Value(-1)},
    {"photo_iso", Kind::kPhoto, offsetof(__tag_DAXI_MEDIA_INFO, nISOSpeed), "DAXIMDISOSpeed",
     Json::Value(-1)},
};

class AllBitsTest : public PluginTest, public testing::WithParamInterface<AllBitsCase> {};

TEST_P(AllBitsTest, ReadsAsUnsignedOrSignedByTheFieldsType) {
  const AllBitsCase& c = GetParam();
  set_text(doubles().record.szPath, blank_jpeg());
  // Overwrites exactly one 32-bit field and leaves its neighbours zero, so a read from a wrong
  // offset would not give 32 ones.
  memset(reinterpret_cast<unsigned char*>(&doubles().record) + c.offset, 0xFF, 4);
  answer_as(c.kind);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  // Checked apart from the value so that a failure says at once whether the type or the number is
  // wrong.
  EXPECT_EQ(out[c.key].type(), c.expected.type());
  EXPECT_EQ(out[c.key], c.expected);
}

INSTANTIATE_TEST_SUITE_P(ThirtyTwoOnes, AllBitsTest, testing::ValuesIn(kAllBitsCases), CaseName());

// A float as stored in the record and the double that must come out.
struct DurationCase {
  const char* name;
  Kind kind;
  float stored;
  double expected;
};

const DurationCase kDurationCases[] = {
    {"music_215_3", Kind::kMusic, 215.3f, 215.3000030517578125},
    {"music_0_1", Kind::kMusic, 0.1f, 0.100000001490116119384765625},
    {"music_90_5", Kind::kMusic, 90.5f, 90.5},
    {"video_215_3", Kind::kVideo, 215.3f, 215.3000030517578125},
    {"video_0_1", Kind::kVideo, 0.1f, 0.100000001490116119384765625},
    {"video_90_5", Kind::kVideo, 90.5f, 90.5},
};

class DurationTest : public PluginTest, public testing::WithParamInterface<DurationCase> {};

TEST_P(DurationTest, IsTheSinglePrecisionValueWidenedExactly) {
  doubles().record.fDuration = GetParam().stored;
  answer_as(GetParam().kind);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  // Stops here on a wrong type, because asDouble would also convert an integer and hide the
  // mistake.
  ASSERT_EQ(out["DAXIMDDurationSecond"].type(), Json::realValue);
  // Compares exactly and without a tolerance, since widening a float to double loses nothing.
  EXPECT_EQ(out["DAXIMDDurationSecond"].asDouble(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ThreeValues, DurationTest, testing::ValuesIn(kDurationCases), CaseName());

// Fills a text field's whole room with one letter and no NUL.
template <size_t kRoom>
void fill_room(char (&field)[kRoom], char letter) {
  // Leaves no terminator, unlike set_text, which refuses a text that takes up the whole room.
  memset(field, letter, kRoom);
}

std::string letters(size_t count, char letter) { return std::string(count, letter); }

// The expected object comes from a function, so its long strings are built when the case runs and
// not when the table is set up.
struct FullRoomCase {
  const char* name;
  Kind kind;
  std::function<Json::Value()> expected;
};

// Every text field but szPath filled to its room without a NUL: each attribute holds its own
// field's letters and nothing of the field after it.
Json::Value common_of_full_rooms() {
  // The lengths are the full rooms of the three fields written for each kind, 255, 255 and 261
  // bytes. If a field's size in the record changes, its number here has to follow.
  Json::Value v(Json::objectValue);
  v["DAXIMDTitle"] = letters(255, 't');
  v["DAXIMDAlbum"] = letters(255, 'a');
  v["DAXIMDIdentifier"] = letters(261, 'i');
  return v;
}

// Each field has its own letter, so one that runs on into the next is visible in the failing text
// as well as in its length. Number attributes are not listed.
const FullRoomCase kFullRoomCases[] = {
    {"audio", Kind::kMusic,
     [] {
       Json::Value v = common_of_full_rooms();
       // Both artist fields are full, so the joined text is 255 + 1 + 255 = 511 bytes long.
       v["DAXIMDCreator"] = letters(255, 'r') + " " + letters(255, 's');
       v["DAXIMDMusicalGenre"] = letters(255, 'g');
       v["DAXIMDComposer"] = letters(255, 'c');
       v["DAXIMDComment"] = letters(255, 'm');
       v["DAXIMDCodecs"] = letters(255, 'u');
       return v;
     }},
    {"video", Kind::kVideo,
     [] {
       Json::Value v = common_of_full_rooms();
       // The audio codec letters 'u' come second here, while for audio they make up DAXIMDCodecs
       // alone.
       v["DAXIMDCodecs"] = letters(255, 'v') + " " + letters(255, 'u');
       v["DAXIMDMediaTypes"] = letters(265, 'k');
       return v;
     }},
    {"photo", Kind::kPhoto,
     [] {
       Json::Value v = common_of_full_rooms();
       // The longest text in the record, 4097 bytes, so a reader with a smaller fixed buffer would
       // cut it short.
       v["DAXIMDDescription"] = letters(4097, 'd');
       v["DAXIMDAcquisitionMake"] = letters(100, 'e');
       v["DAXIMDAcquisitionModel"] = letters(100, 'o');
       v["DAXIMDExposureTimeString"] = letters(20, 'x');
       v["DAXIMDAperture"] = letters(20, 'p');
       return v;
     }},
};

class FullRoomTest : public PluginTest, public testing::WithParamInterface<FullRoomCase> {};

TEST_P(FullRoomTest, ReadsATextNoFurtherThanItsRoom) {
  __tag_DAXI_MEDIA_INFO& r = doubles().record;
  // The one text field left with its terminator, because it has to name a file that can be opened.
  set_text(r.szPath, blank_jpeg());
  fill_room(r.szDescription, 'd');
  fill_room(r.szTitle, 't');
  fill_room(r.szAlbum, 'a');
  fill_room(r.szArtist, 'r');
  fill_room(r.szArtist2, 's');
  fill_room(r.szGenre, 'g');
  fill_room(r.szComposer, 'c');
  fill_room(r.szComment, 'm');
  fill_room(r.szCameraMake, 'e');
  fill_room(r.szCameraModel, 'o');
  fill_room(r.szExposureTime, 'x');
  fill_room(r.szAperture, 'p');
  fill_room(r.szTakenTime, 'w');
  fill_room(r.szVideoCodec, 'v');
  fill_room(r.szContainer, 'k');
  fill_room(r.szAudioCodec, 'u');
  fill_room(r.szIdentifier, 'i');
  answer_as(GetParam().kind);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  const Json::Value expected = GetParam().expected();
  // Looks at the text attributes alone; the output also holds the numbers of the zero fields, so
  // whole objects would not compare equal.
  for (const std::string& key : expected.getMemberNames()) {
    // The message gives the length actually read: more than the room means the read ran on, less
    // means it stopped early.
    EXPECT_EQ(out[key], expected[key])
        << key << " holds " << out[key].asString().size() << " bytes";
  }
  if (GetParam().kind == Kind::kPhoto) {
    // The taken time is not written as text, so its 99-byte limit is checked through the argument
    // given to the time parser, which is the last call made for a photo.
    EXPECT_EQ(doubles().calls.back(), "GetTimeFromString(" + letters(99, 'w') + ")");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryText, FullRoomTest, testing::ValuesIn(kFullRoomCases), CaseName());

// What the record holds as taken time, how the parser double answers, and what the attribute must
// be afterwards.
struct TimeCase {
  const char* name;
  const char* taken_time;
  bool accepts;
  long value;
  Json::Value expected;  // null: the caller's earlier member stays
};

// The first value is 1840-01-01 in seconds before 1970 and lies outside the 32-bit range, so
// cutting it to an int would show. Zero is a valid time and must be written. In the rejecting case
// the double still stores 777, which must not reach the output. The last two cases show that the
// parser's answer decides, not whether the text is empty.
const TimeCase kTimeCases[] = {
    {"accepts_negative", "1840-01-01", true, -4102444800L, Json::Value(Json::Int64{-4102444800})},
    {"accepts_zero", "1970-01-01 00:00:00", true, 0, Json::Value(Json::Int64{0})},
    {"rejects", "not a time", false, 777, Json::Value()},
    {"rejects_empty_text", "", false, 0, Json::Value()},
    {"accepts_empty_text", "", true, 12, Json::Value(Json::Int64{12})},
};

class TimeTest : public PluginTest, public testing::WithParamInterface<TimeCase> {};

// The attribute depends on the parser's yes or no alone, and the text reaches the parser
// unchanged.
TEST_P(TimeTest, WritesTheParsedTimeOnlyWhenAccepted) {
  const TimeCase& c = GetParam();
  set_text(doubles().record.szPath, blank_jpeg());
  set_text(doubles().record.szTakenTime, c.taken_time);
  doubles().time_accepts = c.accepts;
  doubles().time_value = c.value;
  answer_as(Kind::kPhoto);
  Json::Value out;
  // An earlier text member tells the two outcomes apart: it is replaced by a number when the time
  // is accepted and stays as it is when the time is refused.
  out["DAXIMDContentCreationDate"] = "earlier";
  EXPECT_EQ(get_meta(out, "x"), 1);

  const Json::Value expected = c.expected.isNull() ? Json::Value("earlier") : c.expected;
  EXPECT_EQ(out["DAXIMDContentCreationDate"].type(), expected.type());
  EXPECT_EQ(out["DAXIMDContentCreationDate"], expected);
  // The exact sequence for a photo: the record is fetched with the argument path, then the kinds
  // are asked in turn and the asking stops at the first yes, so the video predicate is not called.
  // A further call, or another order, fails the test.
  const std::vector<std::string> expected_calls = {
      "GetMediaInfo(x)",
      "GetFileExtension(x)",
      "BlDAXIIndexIsMusic(kind-ext)",
      "BlDAXIIndexIsPlaylist(kind-ext)",
      "BlDAXIIndexIsPhoto(kind-ext)",
      std::string("GetTimeFromString(") + c.taken_time + ")"};
  EXPECT_EQ(doubles().calls, expected_calls);
}

INSTANTIATE_TEST_SUITE_P(AcceptAndReject, TimeTest, testing::ValuesIn(kTimeCases), CaseName());

}  // namespace
}  // namespace daxi_test
