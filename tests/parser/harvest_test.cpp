// Embedded Exif, IPTC and XMP tags of real JPEGs, made at test time, read through real exiv2.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "case_name.h"
#include "damaged_photos.h"
#include "expected_attributes.h"
#include "host_doubles.h"
#include "plugin_harness.h"
#include "test_files.h"

namespace daxi_test {
namespace {

// The expected texts in kHarvestCases, such as "Lake W" and "R1 ID9", spell these two values out,
// so they have to change together.
const char kRecordDescription[] = "Lake";
const char kRecordIdentifier[] = "R1";

// The photo record of every harvest case.
void fill_photo_record(__tag_DAXI_MEDIA_INFO& r, const std::string& path, bool with_texts) {
  set_text(r.szPath, path);
  set_text(r.szTitle, "T");
  set_text(r.szCameraMake, "Make");
  // The empty variant shows how a tag is joined to a text that is present but empty.
  set_text(r.szIdentifier, with_texts ? kRecordIdentifier : "");
  set_text(r.szDescription, with_texts ? kRecordDescription : "");
  r.nWidth = 16;
  r.nHeight = 16;
  r.nISOSpeed = 100;
}

// The struct and the bag have to be set before the numbered items inside them. The names are
// deliberately out of alphabetical order, so a result sorted by name would not match "Zed Amy
// Kim".
const std::vector<std::string> kRegionCommands = {
    "set Xmp.MP.RegionInfo XmpText type=Struct",
    "set Xmp.MP.RegionInfo/MPRI:Regions XmpText type=Bag",
    "set Xmp.MP.RegionInfo/MPRI:Regions[1]/MPReg:PersonDisplayName Zed",
    "set Xmp.MP.RegionInfo/MPRI:Regions[2]/MPReg:PersonDisplayName Amy",
    "set Xmp.MP.RegionInfo/MPRI:Regions[3]/MPReg:PersonDisplayName Kim",
};

// Works on its own copy of the list and puts the region commands last, in their given order.
std::vector<std::string> with_regions(std::vector<std::string> commands) {
  commands.insert(commands.end(), kRegionCommands.begin(), kRegionCommands.end());
  return commands;
}

// One tag for each of the eight attributes the table feeds, and more for the description.
const std::vector<std::string> kEveryTagCommands = with_regions(
    {"set Exif.Image.ImageDescription Ascii A", "set Iptc.Application2.Caption String B",
     "set Iptc.Application2.Keywords String K", "set Xmp.dc.subject XmpBag S",
     "set Xmp.dc.Identifier XmpText ID", "set Xmp.xmp.Rating 5",
     "set Xmp.xmp.CreatorTool XmpText Tool", "set Xmp.xmp.Label XmpText L",
     "set Xmp.photoshop.headline XmpText H", "set Xmp.xmp.Publisher XmpText P"});

// One JPEG with its tags, the record and output object that get_meta starts from, and the
// difference the tags should make. The attributes that come straight from the record are not
// listed here, since the test derives them from expected_object.
struct HarvestCase {
  const char* name;
  std::vector<std::string> exiv2_commands;
  bool record_texts;           // the record's description and identifier non-empty
  Json::Value caller;          // the output object before the call
  Json::Value tag_attributes;  // what the tags add to or change in the record attributes
};

// Builds an object from key and value pairs; a repeated key would keep its last value.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& [key, value] : members) v[key] = value;
  return v;
}

// A one-element array, used as a caller's member that a tag has to replace rather than extend.
Json::Value array_of(const char* item) {
  Json::Value v(Json::arrayValue);
  v.append(item);
  return v;
}

// A tag value is joined with one blank to a member already there: "Lake" and "W" give "Lake W",
// and an empty description gives " W". An absent member takes the tag value alone, as with the
// rating "4". A number is turned into text first, so 7 and "P" give "7 P", while an array or
// object is replaced. Exif comes before IPTC and IPTC before XMP, whatever order the commands had.
// Keys match exactly, including case: dc.Identifier counts, dc.identifier does not.
const HarvestCase kHarvestCases[] = {
    {"exif_description_after_empty_description",
     {"set Exif.Image.ImageDescription Ascii W"},
     false,
     Json::Value(),
     object({{"DAXIMDDescription", " W"}})},
    {"exif_description_after_record_description",
     {"set Exif.Image.ImageDescription Ascii W"},
     true,
     Json::Value(),
     object({{"DAXIMDDescription", "Lake W"}})},
    {"exif_then_iptc_then_xmp",
     {"set Xmp.dc.subject XmpBag C", "set Iptc.Application2.Caption String B",
      "set Exif.Image.ImageDescription Ascii A"},
     false,
     Json::Value(),
     object({{"DAXIMDDescription", " A B C"}})},
    {"three_iptc_keywords",
     {"add Iptc.Application2.Keywords String K1", "add Iptc.Application2.Keywords String K2",
      "add Iptc.Application2.Keywords String K3"},
     true,
     Json::Value(),
     object({{"DAXIMDDescription", "Lake K1 K2 K3"}})},
    {"rating_as_text",
     {"set Xmp.xmp.Rating 4"},
     true,
     Json::Value(),
     object({{"DAXIMDStarRating", "4"}})},
    {"region_names_in_xmp_order", kRegionCommands, true, Json::Value(),
     object({{"DAXIMDPeopleDisplayName", "Zed Amy Kim"}})},
    {"identifier_after_empty_identifier",
     {"set Xmp.dc.Identifier XmpText ID9"},
     false,
     Json::Value(),
     object({{"DAXIMDIdentifier", " ID9"}})},
    {"identifier_after_record_identifier",
     {"set Xmp.dc.Identifier XmpText ID9"},
     true,
     Json::Value(),
     object({{"DAXIMDIdentifier", "R1 ID9"}})},
    {"array_and_object_members_replaced",
     {"set Xmp.photoshop.headline XmpText H", "set Xmp.xmp.Label XmpText L"},
     true,
     object({{"DAXIMDHeadline", array_of("old")}, {"DAXIMDFSLabel", object({{"old", 1}})}}),
     object({{"DAXIMDHeadline", "H"}, {"DAXIMDFSLabel", "L"}})},
    {"number_and_text_members_appended",
     {"set Xmp.xmp.Publisher XmpText P", "set Xmp.xmp.CreatorTool XmpText Tool"},
     true,
     object({{"DAXIMDPublishers", 7}, {"DAXIMDCreator", "Me"}}),
     object({{"DAXIMDPublishers", "7 P"}, {"DAXIMDCreator", "Me Tool"}})},
    {"empty_tag_values",
     {"set Exif.Image.ImageDescription Ascii \"\"", "set Xmp.xmp.CreatorTool XmpText \"\""},
     true,
     Json::Value(),
     object({{"DAXIMDDescription", "Lake "}, {"DAXIMDCreator", ""}})},
    {"no_tags", {}, true, Json::Value(), Json::Value(Json::objectValue)},
    {"near_miss_keys",
     {"set Xmp.xmp.RatingX XmpText 4", "set Xmp.dc.identifier XmpText ID9",
      "set Xmp.photoshop.Headline XmpText H", "set Exif.Image.Artist Ascii A",
      "set Iptc.Application2.Headline String H"},
     true,
     Json::Value(),
     Json::Value(Json::objectValue)},
    {"every_tag_attribute", kEveryTagCommands, true, Json::Value(),
     object({{"DAXIMDDescription", "Lake A B K S"},
             {"DAXIMDIdentifier", "R1 ID"},
             {"DAXIMDStarRating", "5"},
             {"DAXIMDCreator", "Tool"},
             {"DAXIMDFSLabel", "L"},
             {"DAXIMDHeadline", "H"},
             {"DAXIMDPublishers", "P"},
             {"DAXIMDPeopleDisplayName", "Zed Amy Kim"}})},
};

class HarvestTest : public PluginTest, public testing::WithParamInterface<HarvestCase> {
 protected:
  TempDir dir_;
};

// Compares the whole output object, so an attribute too many fails as surely as a missing one. The
// time parser is not told to accept, which is why no DAXIMDContentCreationDate is expected.
TEST_P(HarvestTest, AddsTheMatchingTagsToTheRecordAttributes) {
  const HarvestCase& c = GetParam();
  const std::string photo = dir_.file("photo.jpg");
  make_jpeg(photo, c.exiv2_commands);
  // The record carries the real photo's path, while get_meta below is given a name that no file
  // was made for, so the tags can only come from the record's path.
  fill_photo_record(doubles().record, photo, c.record_texts);
  const Json::Value record = expected_object(Kind::kPhoto, doubles().record);
  answer_as(Kind::kPhoto);

  Json::Value out = c.caller;
  EXPECT_EQ(get_meta(out, "argument-path.jpg"), 1);

  // Layers the expectation in the order the values take effect: the caller's members, then the
  // record attributes over them, then the tag results over both. A null caller counts as an empty
  // object. In number_and_text_members_appended, for example, the caller's "Me" survives the
  // record step, because a photo record gives no DAXIMDCreator, and the tag step then makes it "Me
  // Tool".
  Json::Value expected = c.caller.isNull() ? Json::Value(Json::objectValue) : c.caller;
  for (const std::string& key : record.getMemberNames()) expected[key] = record[key];
  for (const std::string& key : c.tag_attributes.getMemberNames()) {
    expected[key] = c.tag_attributes[key];
  }
  expect_same_object(out, expected);
  // Reading the tags of a good image must not log anything.
  EXPECT_TRUE(doubles().log.empty());
}

INSTANTIATE_TEST_SUITE_P(RealJpegs, HarvestTest, testing::ValuesIn(kHarvestCases), CaseName());

// Photos whose tags exiv2 refuses or does not read by itself, and texts of other charsets than
// UTF-8: the harvest reads what the media library reads, and joins only UTF-8.
struct UnreadTagsCase {
  const char* name;
  std::string (*make)(const TempDir& dir);  // the photo's path
  const char* description;
};

std::string jpeg_with(const TempDir& dir, const std::vector<std::string>& commands) {
  const std::string path = dir.file("photo.jpg");
  make_jpeg(path, commands);
  return path;
}

std::string damaged(const std::string& path, std::string (*damage)(const std::string&)) {
  write_file(path, damage(read_file(path)));
  return path;
}

const UnreadTagsCase kUnreadTagsCases[] = {
    {"gif_xmp",
     [](const TempDir& dir) {
       const std::string path = dir.file("photo.gif");
       run_tool({"convert", "-size", "16x16", "xc:white", path});
       run_tool({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=S", path});
       return path;
     },
     " S"},
    {"xmp_with_stale_bytes_after_its_trailer",
     [](const TempDir& dir) {
       return damaged(jpeg_with(dir, {"set Xmp.dc.subject XmpBag S"}), [](const std::string& j) {
         return test_support::with_damaged_xmp(j, test_support::XmpDamage::kStaleBytesAfterTrailer);
       });
     },
     " S"},
    {"xmp_trailer_cut_short",
     [](const TempDir& dir) {
       return damaged(jpeg_with(dir, {"set Xmp.dc.subject XmpBag S"}), [](const std::string& j) {
         return test_support::with_damaged_xmp(j, test_support::XmpDamage::kTrailerCutShort);
       });
     },
     " S"},
    {"bad_icc_profile",
     [](const TempDir& dir) {
       return damaged(jpeg_with(dir, {"set Exif.Image.ImageDescription Ascii A",
                                      "set Xmp.dc.subject XmpBag S"}),
                      test_support::with_bad_icc_profile_jpeg);
     },
     " A S"},
    {"png_bad_icc_profile",
     [](const TempDir& dir) {
       const std::string path = dir.file("photo.png");
       run_tool({"convert", "-size", "16x16", "xc:white", path});
       run_tool({"exiv2", "-M", "set Exif.Image.ImageDescription Ascii A", "-M",
                 "set Xmp.dc.subject XmpBag S", path});
       return damaged(path, test_support::with_bad_icc_profile_png);
     },
     " A S"},
    // IPTC without a charset, beside XMP's UTF-8.
    {"iptc_windows_1252_beside_utf8",
     [](const TempDir& dir) {
       return jpeg_with(dir, {"set Iptc.Application2.Keywords String Portr\xE4tt",
                              "set Xmp.dc.subject XmpBag Zo\xC3\xAB"});
     },
     " Portr\xC3\xA4tt Zo\xC3\xAB"},
};

class UnreadTagsTest : public PluginTest, public testing::WithParamInterface<UnreadTagsCase> {
 protected:
  TempDir dir_;
};

TEST_P(UnreadTagsTest, ReachTheHarvest) {
  fill_photo_record(doubles().record, GetParam().make(dir_), false);
  answer_as(Kind::kPhoto);
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  EXPECT_EQ(out["DAXIMDDescription"], Json::Value(GetParam().description));
  EXPECT_TRUE(doubles().log.empty());
}

INSTANTIATE_TEST_SUITE_P(Photos, UnreadTagsTest, testing::ValuesIn(kUnreadTagsCases), CaseName());

// Every key that any kind of file can get, over all kinds and every tag the table knows.
TEST_F(PluginTest, WritesThirtyOneKeysOverAllKinds) {
  // One photo with a tag for each of the eight tag-fed attributes serves all four kinds, and the
  // keys of the four results are gathered into one set.
  TempDir dir;
  const std::string photo = dir.file("photo.jpg");
  make_jpeg(photo, kEveryTagCommands);
  std::set<std::string> written;
  for (Kind kind : {Kind::kMusic, Kind::kPlaylist, Kind::kPhoto, Kind::kVideo}) {
    // Clears the kind flags, the recorded calls and the record of the previous round, so the
    // record has to be filled again each time.
    reset_doubles();
    fill_photo_record(doubles().record, photo, true);
    // Without an accepted time DAXIMDContentCreationDate would be missing from the set.
    doubles().time_accepts = true;
    answer_as(kind);
    Json::Value out;
    EXPECT_EQ(get_meta(out, "x"), 1);
    for (const std::string& name : out.getMemberNames()) written.insert(name);
  }
  // The 31 add up as 14 for audio, nine more for photos including the creation date, three more
  // for video (total bit rate, video bit rate and media types), and five that only tags give: star
  // rating, label, headline, publishers and people's names.
  const std::set<std::string> expected = {"DAXIMDComment",
                                          "DAXIMDContentCreationDate",
                                          "DAXIMDCreator",
                                          "DAXIMDDescription",
                                          "DAXIMDDurationSecond",
                                          "DAXIMDHeadline",
                                          "DAXIMDIdentifier",
                                          "DAXIMDPublishers",
                                          "DAXIMDStarRating",
                                          "DAXIMDTitle",
                                          "DAXIMDAcquisitionMake",
                                          "DAXIMDAcquisitionModel",
                                          "DAXIMDAlbum",
                                          "DAXIMDAperture",
                                          "DAXIMDExposureTimeString",
                                          "DAXIMDISOSpeed",
                                          "DAXIMDResolutionHeightDPI",
                                          "DAXIMDResolutionWidthDPI",
                                          "DAXIMDAudioBitRate",
                                          "DAXIMDCodecs",
                                          "DAXIMDMediaTypes",
                                          "DAXIMDTotalBitRate",
                                          "DAXIMDVideoBitRate",
                                          "DAXIMDAudioChannelCount",
                                          "DAXIMDAudioSampleRate",
                                          "DAXIMDAudioTrackNumber",
                                          "DAXIMDComposer",
                                          "DAXIMDMusicalGenre",
                                          "DAXIMDRecordingYear",
                                          "DAXIMDFSLabel",
                                          "DAXIMDPeopleDisplayName"};
  // A set drops duplicates, so a key typed twice in the list above would lower this count. The
  // next comparison then checks the names themselves, in both directions.
  EXPECT_EQ(expected.size(), 31u);
  EXPECT_EQ(written, expected);
}

// Both files exist and are valid, and their descriptions differ, so the text in the output tells
// which one was opened. Had one been missing, a wrong choice would show only as an exception.
TEST_F(PluginTest, OpensTheRecordsPathNotTheArgument) {
  TempDir dir;
  const std::string record_photo = dir.file("record.jpg");
  const std::string argument_photo = dir.file("argument.jpg");
  make_jpeg(record_photo, {"set Exif.Image.ImageDescription Ascii FromRecord"});
  make_jpeg(argument_photo, {"set Exif.Image.ImageDescription Ascii FromArgument"});
  set_text(doubles().record.szPath, record_photo);
  answer_as(Kind::kPhoto);
  Json::Value out;
  EXPECT_EQ(get_meta(out, argument_photo), 1);
  // The leading blank is the separator after the record's empty description.
  EXPECT_EQ(out["DAXIMDDescription"], Json::Value(" FromRecord"));
}

// Switches the working directory for as long as it lives, so relative record paths resolve there.
class WorkingDirectory {
 public:
  // The old directory is saved in the initialiser list, before the switch. Both calls throw on
  // failure, so a test never goes on in the wrong directory.
  explicit WorkingDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Uses the overload that reports through an error_code, because an exception leaving a
  // destructor would end the process. A failed return is reported as a test failure instead, since
  // later tests would run in the wrong place.
  ~WorkingDirectory() {
    std::error_code error;
    std::filesystem::current_path(old_, error);
    if (error) ADD_FAILURE() << old_ << ": " << error.message();
  }

 private:
  std::filesystem::path old_;
};

// Names that exiv2 would take for a URL or inline data are still read as local files.
TEST_F(PluginTest, ReadsARecordPathShapedLikeAUrlAsALocalFile) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("file:").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("data:").c_str(), 0700), 0);
  make_jpeg(dir.file("file:/photo.jpg"), {"set Exif.Image.ImageDescription Ascii Local"});
  make_jpeg(dir.file("photo.jpg"), {"set Exif.Image.ImageDescription Ascii Other"});
  make_jpeg(dir.file("data:/photo.jpg"), {"set Exif.Image.ImageDescription Ascii Inline"});
  // Declared after the TempDir, so it is destroyed first and the process has left the directory
  // before the TempDir goes.
  WorkingDirectory in_dir(dir.path());
  const std::pair<const char*, const char*> cases[] = {{"file://photo.jpg", " Local"},
                                                       {"data://photo.jpg", " Inline"}};
  for (const auto& [record_path, description] : cases) {
    // Starts each name from a zeroed record, so the description holds nothing from the round
    // before.
    reset_doubles();
    set_text(doubles().record.szPath, record_path);
    answer_as(Kind::kPhoto);
    Json::Value out;
    EXPECT_EQ(get_meta(out, "x"), 1) << record_path;
    EXPECT_EQ(out["DAXIMDDescription"], Json::Value(description)) << record_path;
  }
}

struct NotAnImageCase {
  const char* name;
  std::string content;  // written as the file; "" means there is no file at all
};

// Covers a file that cannot be opened as well as contents that exiv2 cannot read as an image.
const NotAnImageCase kNotAnImageCases[] = {
    {"missing_file", ""},
    {"short_text", "hello\n"},
    {"long_text", std::string(4096, 'a')},
    {"jpeg_start_then_garbage", std::string("\xFF\xD8\xFF\xE1\x7F\xFF", 6) + "garbage"},
};

class NotAnImageTest : public PluginTest, public testing::WithParamInterface<NotAnImageCase> {
 protected:
  TempDir dir_;
};

TEST_P(NotAnImageTest, ExceptionReachesTheCallerAfterTheRecordAttributes) {
  const std::string path = dir_.file("photo.jpg");
  if (!GetParam().content.empty()) std::ofstream(path, std::ios::binary) << GetParam().content;
  fill_photo_record(doubles().record, path, true);
  Json::Value expected = expected_object(Kind::kPhoto, doubles().record);
  answer_as(Kind::kPhoto);
  Json::Value out;
  out["Caller"] = 1;
  EXPECT_THROW(get_meta(out, "x"), std::exception);
  // Given back on the way out, or the process's next photo would wait for ever.
  EXPECT_EQ(doubles().exiv2_locks, 1);
  EXPECT_EQ(doubles().exiv2_unlocks, 1);
  expected["Caller"] = 1;
  expect_same_object(out, expected);
  EXPECT_TRUE(doubles().log.empty()) << doubles().log.front().text;
}

INSTANTIATE_TEST_SUITE_P(Files, NotAnImageTest, testing::ValuesIn(kNotAnImageCases), CaseName());

}  // namespace
}  // namespace daxi_test
