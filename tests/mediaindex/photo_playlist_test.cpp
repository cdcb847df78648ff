// The photo and playlist readers on real files made here: photos drawn by ImageMagick and tagged
// by the exiv2 and exiftool programs, checked against what exiftool reads from the same file;
// playlists written as bytes.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "bytes.h"
#include "case_name.h"
#include "damaged_photos.h"
#include "media_test_support.h"
#include "readers.h"
#include "record_text.h"
#include "test_files.h"
#include "utf8_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using media_test::filled_by;
using media_test::media_info;
using media_test::output_of;
using media_test::Reading;
using media_test::run;
using media_test::shell_quoted;
using media_test::text;

using daxi::is_valid_utf8;

using test_support::big_endian;
using test_support::little_endian;
using test_support::operator<<;

// The photo reader alone, for a name the entry would not take for a photo's.
Reading photo_reader(const std::string& path) {
  // The reader's return value is itself the code, 0 or an errno value, so errno plays no part here
  // as it does in media_info.
  return filled_by(
      [&](__tag_DAXI_MEDIA_INFO& info) { return daxi::media::read_photo(path, info); });
}

// The M3U reader alone, for what the entry refuses before any reader runs.
Reading playlist_reader(const std::string& path) {
  return filled_by([&](__tag_DAXI_MEDIA_INFO& info) {
    return daxi::media::read_playlist(path, *daxi::media::format_of("m3u"), info);
  });
}

// Untagged 64x48 gray pictures, drawn once; each test tags its own copy.
class PhotoTest : public ::testing::Test {
 protected:
  // gtest runs this once for each suite whose fixture derives from PhotoTest, and finishes one
  // suite before it begins the next. The single static pointer therefore serves the suites in
  // turn, each with a freshly drawn set.
  static void SetUpTestSuite() {
    originals_ = new TempDir;
    // ImageMagick picks the format from the file's extension, and tagged() looks the pictures up
    // by the same extension. A test that wants another type needs it added here first, or the copy
    // in tagged() fails.
    for (const char* extension : {"jpg", "png", "tif", "heic", "avif", "gif"}) {
      const std::string path = originals_->file("gray."s + extension);
      // -strip: no date chunks or comments of ImageMagick's own.
      run("convert -size 64x48 xc:gray -strip " + shell_quoted(path));
    }
  }
  static void TearDownTestSuite() {
    delete originals_;
    // Cleared so that nothing between two suites can reach the deleted folder; the next suite's
    // set-up assigns a new one.
    originals_ = nullptr;
  }

  // A copy of the gray picture of that type, tagged by `tagger`, a command that takes the file's
  // name at its end.
  std::string tagged(const std::string& extension, const std::string& tagger) {
    // The number keeps several copies made by one test apart, as photo-1.jpg and photo-2.jpg. The
    // extension is kept, since the library's entry goes by a file's name.
    const std::string path = scratch_.file("photo-" + std::to_string(++count_) + "." + extension);
    // copy_file throws if the target is already there, which the running number rules out. Tagging
    // the copy leaves the shared original untagged for the tests that follow.
    fs::copy_file(originals_->file("gray." + extension), path);
    // An empty tagger asks for the picture as drawn, which is how UntaggedTest and the cases named
    // "none" with no command get theirs.
    if (!tagger.empty()) run(tagger + " " + shell_quoted(path));
    return path;
  }

  TempDir scratch_;

 private:
  // Static because SetUpTestSuite runs before any fixture object exists, and the pictures must
  // outlive the object gtest builds for each single test.
  static TempDir* originals_;
  // gtest builds a new fixture for each test, so the count starts again at 0 together with a new
  // scratch folder.
  int count_ = 0;
};

TempDir* PhotoTest::originals_ = nullptr;

// exiv2 -M"set KEY TYPE VALUE" for each (key, type value) pair.
std::string exiv2_setting(std::initializer_list<std::pair<const char*, const char*>> tags) {
  // Each pair becomes one quoted shell word, as in set Exif.Photo.ISOSpeedRatings Short 400, where
  // the first word of the value is the type exiv2 stores it as. The command has no file name yet;
  // tagged() appends it.
  std::string command = "exiv2";
  for (const auto& [key, value] : tags)
    command += " -M" + shell_quoted("set "s + key + " " + value);
  return command;
}

// --- Every field against exiftool's reading of the same file --------------------------------

struct TaggedPhoto {
  // One photo to make and what must be read from it. The camera, size, id and time are not listed
  // because exiftool supplies them at run time.
  const char* name;
  const char* extension;
  // An owned string, since exiv2_setting builds most of these commands at run time, while the
  // other members point to literals.
  std::string tagger;
  const char* exposure;  // the text expected besides agreeing with exiftool
  const char* aperture;
};

std::string trim(const std::string& s) {
  // Strips blanks only, not tabs or line ends. An empty or all-blank text has no first non-blank
  // and gives "". For "  Nikon  " the first is at 2 and the last at 6, so 6 - 2 + 1 = 5 characters
  // are kept.
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// "1/200" or "0.3" as seconds.
double seconds_of(const std::string& exposure) {
  // "1/200" splits at the slash into 1 and 200 and gives 0.005; a text without a slash is taken as
  // decimal seconds. std::stod throws on an empty text, so a missing exposure fails the test
  // instead of counting as zero.
  const size_t slash = exposure.find('/');
  if (slash == std::string::npos) return std::stod(exposure);
  return std::stod(exposure.substr(0, slash)) / std::stod(exposure.substr(slash + 1));
}

// PhotoTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ExiftoolAgreementTest : public PhotoTest,
                              public ::testing::WithParamInterface<TaggedPhoto> {};

// Each field as exiftool reads it from the same file.
void expect_agrees_with_exiftool(const std::string& path, const __tag_DAXI_MEDIA_INFO& info) {
  Json::Value all;
  std::string errors;
  // -j prints an array with one object for each file, hence all[0] below. -n turns off exiftool's
  // display forms, so a shutter speed comes as 0.005 rather than "1/200" and can be compared as a
  // number. A tag the file lacks is simply absent from the object.
  std::istringstream json(output_of(
      "exiftool -j -n -Make -Model -ISO -ShutterSpeed -Aperture -ImageWidth -ImageHeight "
      "-DateTimeOriginal -CreateDate -ModifyDate -OffsetTimeOriginal -OffsetTimeDigitized "
      "-OffsetTime -ImageUniqueID " +
      shell_quoted(path)));
  // A failed ASSERT returns from this helper only; the test that called it goes on to its own
  // checks.
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), json, &all, &errors)) << errors;
  const Json::Value& tool = all[0];

  // A tag missing from the JSON reads as a null value, which turns into "" or 0, so these
  // comparisons also demand that the reader leaves the field empty. Only exiftool's side is
  // trimmed: padding left in the record by the reader is a failure.
  EXPECT_EQ(text(info.szCameraMake), trim(tool["Make"].asString()));
  EXPECT_EQ(text(info.szCameraModel), trim(tool["Model"].asString()));
  EXPECT_EQ(info.nISOSpeed, tool["ISO"].asInt());
  EXPECT_EQ(info.nWidth, tool["ImageWidth"].asInt());
  EXPECT_EQ(info.nHeight, tool["ImageHeight"].asInt());
  EXPECT_EQ(text(info.szIdentifier), tool["ImageUniqueID"].asString());
  if (tool.isMember("ShutterSpeed")) {
    // The text is rounded for display, so it may be off by 2 percent. The widest rounding among
    // these files is 167772160/3791912960 = 0.04424 s shown as 1/23 = 0.04348: the difference of
    // 0.00077 stays below the allowed 0.00088.
    EXPECT_NEAR(seconds_of(text(info.szExposureTime)), tool["ShutterSpeed"].asDouble(),
                tool["ShutterSpeed"].asDouble() * 0.02);
  } else {
    EXPECT_EQ(text(info.szExposureTime), "");
  }
  if (tool.isMember("Aperture")) {
    // Stops here when the prefix is wrong, since the next line cuts off two characters and
    // converts the rest, which would throw on an empty text.
    ASSERT_EQ(text(info.szAperture).substr(0, 2), "f/");
    // One decimal is shown, so the text can differ from the true value by up to 0.05: an APEX
    // value of 3 is 2^(3/2) = 2.828 and reads f/2.8.
    EXPECT_NEAR(std::stod(text(info.szAperture).substr(2)), tool["Aperture"].asDouble(), 0.05);
  } else {
    EXPECT_EQ(text(info.szAperture), "");
  }

  // exiftool's CreateDate is Exif's DateTimeDigitized and ModifyDate the image's DateTime.
  const std::pair<const char*, const char*> stamps[] = {{"DateTimeOriginal", "OffsetTimeOriginal"},
                                                        {"CreateDate", "OffsetTimeDigitized"},
                                                        {"ModifyDate", "OffsetTime"}};
  std::string taken;
  // The first time present wins and takes only its own offset. A missing offset adds nothing, so a
  // time without a zone is expected without one, and a file with none of the three times leaves
  // the expectation empty.
  for (const auto& [time, offset] : stamps) {
    if (!tool.isMember(time)) continue;
    taken = tool[time].asString() + tool[offset].asString();
    break;
  }
  EXPECT_EQ(text(info.szTakenTime), taken);
}

// The agreement with exiftool allows for rounding, under which 1/199 would still pass for 1/200.
// The exact texts from the parameter close that gap.
TEST_P(ExiftoolAgreementTest, EveryFieldMatchesExiftool) {
  const TaggedPhoto& photo = GetParam();
  const std::string path = tagged(photo.extension, photo.tagger);
  const Reading reading = media_info(path);
  // A refused file leaves nothing worth comparing, so the test ends here rather than report a
  // mismatch for each field.
  ASSERT_EQ(reading.code, 0);
  expect_agrees_with_exiftool(path, *reading.info);
  EXPECT_EQ(text(reading.info->szExposureTime), photo.exposure);
  EXPECT_EQ(text(reading.info->szAperture), photo.aperture);
}

// The tags of an ordinary camera file, shared by the JPEG, PNG, TIFF and IIQ tests. The exposure
// is stored unreduced as 10/2000 and the f-number as 28/10, so the expected "1/200" and "f/2.8"
// can't come from copying the stored terms.
const std::string kCamera = exiv2_setting({
    {"Exif.Image.Make", "Ascii Canon"},
    {"Exif.Image.Model", "Ascii Canon EOS 5D"},
    {"Exif.Photo.ExposureTime", "Rational 10/2000"},
    {"Exif.Photo.FNumber", "Rational 28/10"},
    {"Exif.Photo.ISOSpeedRatings", "Short 400"},
    {"Exif.Photo.DateTimeOriginal", "Ascii 2020:01:02 03:04:05"},
    {"Exif.Photo.OffsetTimeOriginal", "Ascii +02:00"},
    {"Exif.Photo.ImageUniqueID", "Ascii 0123456789abcdef0123456789abcdef"},
});

// exiv2 0.27 writes no HEIF file.
const std::string kStaleSizeTags =
    "exiftool -q -overwrite_original -ExifImageWidth=6000 -ExifImageHeight=4000";

// The pictures are 64x48 whatever their tags say, so in the stale-size cases a reader that trusted
// Exif would give 4000x3000 or 6000x4000 and disagree with exiftool's image size. The padded make
// has to come out as "Nikon" and the model as "D800". Where exposure and aperture are "", exiftool
// finds neither and the fields must be empty.
INSTANTIATE_TEST_SUITE_P(
    Photos, ExiftoolAgreementTest,
    ::testing::Values(
        TaggedPhoto{"jpeg_camera", "jpg", kCamera, "1/200", "f/2.8"},
        TaggedPhoto{"png_camera", "png", kCamera, "1/200", "f/2.8"},
        TaggedPhoto{"tiff_camera", "tif", kCamera, "1/200", "f/2.8"},
        // Only the APEX values: Tv 7 is 1/128 s, Av 3 is f/2.83.
        TaggedPhoto{"jpeg_apex_values", "jpg",
                    exiv2_setting({{"Exif.Photo.ShutterSpeedValue", "SRational 7/1"},
                                   {"Exif.Photo.ApertureValue", "Rational 3/1"},
                                   {"Exif.Photo.DateTimeDigitized", "Ascii 2019:05:06 07:08:09"},
                                   {"Exif.Photo.OffsetTimeDigitized", "Ascii -05:30"}}),
                    "1/128", "f/2.8"},
        TaggedPhoto{"tiff_long_exposure", "tif",
                    exiv2_setting({{"Exif.Photo.ExposureTime", "Rational 2/1"},
                                   {"Exif.Photo.FNumber", "Rational 8/1"},
                                   {"Exif.Image.DateTime", "Ascii 2018:03:04 05:06:07"},
                                   {"Exif.Photo.OffsetTime", "Ascii +09:00"}}),
                    "2", "f/8"},
        // Exif's own size tags are often stale after a crop; the pixels decide.
        TaggedPhoto{"jpeg_stale_size_tags", "jpg",
                    exiv2_setting({{"Exif.Photo.PixelXDimension", "Long 4000"},
                                   {"Exif.Photo.PixelYDimension", "Long 3000"}}),
                    "", ""},
        // exiv2 reads a HEIF image's size from its Exif, or its first tile's; the stored image's
        // own (`ispe`) is the truth.
        TaggedPhoto{"heic_stale_size_tags", "heic", kStaleSizeTags, "", ""},
        TaggedPhoto{"avif_stale_size_tags", "avif", kStaleSizeTags, "", ""},
        // Canon's later cameras keep the unique id in their maker note, as 16 bytes.
        TaggedPhoto{
            "jpeg_canon_maker_note_id", "jpg",
            exiv2_setting({{"Exif.Image.Make", "Ascii Canon"},
                           {"Exif.Canon.ImageType", "Ascii Canon EOS R5"},
                           {"Exif.Canon.ImageUniqueID",
                            "Byte 58 112 91 26 75 65 68 123 140 145 134 6 148 105 85 238"}}),
            "", ""},
        TaggedPhoto{"jpeg_padded_make", "jpg",
                    "exiftool -q -overwrite_original -Make='  Nikon  ' -Model='D800 '", "", ""}),
    CaseName());

// --- Samples from the wild (their sources: tests/data/SOURCES.tsv) ----------------------

// Its rationals use all 32 bits: 167772160/3791912960 s at 1812398080/1677721600.
TEST(RealPhotoTest, AgreesWithExiftool) {
  const std::string path = sample_path("photo/mei__FujiFilm_FinePixS1Pro_2.jpg");
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  expect_agrees_with_exiftool(path, *reading.info);
  // 3791912960 / 167772160 is 22.6, which rounds to 1/23, and 1812398080 / 1677721600 is 1.08,
  // shown as 1.1. The 3791912960 lies above 2^31 and would turn negative if it were read as a
  // signed number.
  EXPECT_EQ(text(reading.info->szExposureTime), "1/23");
  EXPECT_EQ(text(reading.info->szAperture), "f/1.1");
}

// A Progressive Graphics File from a photo manager, with a camera's Exif.
TEST(RealPhotoTest, PgfAgreesWithExiftool) {
  const std::string path = sample_path("photo/exiv2__imagemagick.pgf");
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  expect_agrees_with_exiftool(path, *reading.info);
  // Agreement alone would also hold if both programs found nothing. This shows that the Exif
  // inside the PGF file was reached.
  EXPECT_EQ(text(reading.info->szCameraModel), "NIKON D70");
}

// Phase One's raw files are TIFF files under their own name.
TEST_F(PhotoTest, IiqAgreesWithExiftool) {
  const std::string path = scratch_.file("raw.iiq");
  // The picture is tagged while it is still named .tif and then copied byte for byte, so the
  // extension is the only thing that sets this test apart from the plain TIFF case.
  fs::copy_file(tagged("tif", kCamera), path);
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  expect_agrees_with_exiftool(path, *reading.info);
  EXPECT_EQ(text(reading.info->szCameraMake), "Canon");
}

// A JPEG XL file in its box container, its 64x48 codestream's size header whole in a `jxlc` box
// or begun in a `jxlp` box; exiv2 reads its tags but no size. A bare codestream it cannot open.
std::string jpeg_xl(const std::string& codestream_box) {
  // A box is a big-endian 32-bit length that counts itself, a four-letter type, then the payload;
  // here 12 bytes in all. The length is passed to the constructor because the text begins with NUL
  // bytes, which would otherwise end it at once.
  const std::string signature("\0\0\0\x0cJXL \r\n\x87\n", 12);
  // 0x14 is 20: length, type, brand, a zero version and one compatible brand, four bytes each. The
  // literal is split because the f of "ftyp" is a hex digit and would be drawn into \x14.
  const std::string file_type(
      "\0\0\0\x14"
      "ftypjxl \0\0\0\0jxl ",
      20);
  // FF 0A, then the height in eighths (6) and the width in eighths (8), least significant bit
  // first: 1, 00101 less one, ratio 000, 00111 less one.
  const std::string size_header("\xff\x0a\x0b\x0e\0\0\0\0", 8);
  // A jxlp box puts a four-byte part number, here 0, before the codestream. In the header, 0B
  // gives the bits 1, 10100, 00 and 0E gives 0, 11100 and two spare zeros, lowest bit first: the
  // small-size flag, 5 for a height of (5 + 1) * 8 = 48, ratio 0, and 7 for a width of (7 + 1) * 8
  // = 64.
  const std::string body = (codestream_box == "jxlp" ? std::string(4, '\0') : "") + size_header;
  // The box is 8 + 8 = 16 bytes as jxlc and 8 + 12 = 20 as jxlp. Only the lowest length byte is
  // computed and three zeros are written before it, so the body must stay within 247 bytes.
  const char length = static_cast<char>(8 + body.size());
  return signature + file_type + std::string("\0\0\0", 3) + length + codestream_box + body;
}

// The parameter is the four-letter type of the box that holds the codestream. The file is built
// from bytes, so the drawn pictures of PhotoTest are not needed.
class JpegXlTest : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegXlTest, TagsAndSizeAreRead) {
  TempDir scratch;
  const std::string path = scratch.file("photo.jxl");
  write_file(path, jpeg_xl(GetParam()));
  run("exiftool -q -overwrite_original -Make=Canon -Model='EOS R5' -ISO=800 "
      "-DateTimeOriginal='2021:02:03 04:05:06' -OffsetTimeOriginal=+01:00 " +
      shell_quoted(path));
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  // Checked directly because the comparison with exiftool is made for the jxlc box alone; for jxlp
  // these two lines are the only check of the size.
  EXPECT_EQ(reading.info->nWidth, 64);
  EXPECT_EQ(reading.info->nHeight, 48);
  // exiftool reads no size from a codestream in parts.
  if (GetParam() == "jxlc"s) expect_agrees_with_exiftool(path, *reading.info);
  EXPECT_EQ(text(reading.info->szCameraModel), "EOS R5");
  EXPECT_EQ(text(reading.info->szTakenTime), "2021:02:03 04:05:06+01:00");
}

INSTANTIATE_TEST_SUITE_P(Boxes, JpegXlTest, ::testing::Values("jxlc", "jxlp"));

TEST(RealPlaylistTest, TitlesAndDurations) {
  struct Sample {
    const char* file;
    const char* title;
    float duration;
  };
  // The durations are sums in seconds over a list's entries. 42828 is a whole number well below
  // 2^24, so a float holds it exactly. The last title holds a percent sign and a four-byte UTF-8
  // character, both of which must come through unchanged.
  const Sample samples[] = {
      // 239 entries with Japanese titles and paths.
      {"clementine__test.m3u", "", 42828},
      // Streams only, and every length under the same repeated key.
      {"totem-pl-parser__BassDrive.pls", "", 0},
      {"quodlibet__non-compliant.xspf", "100% \xF0\x9F\x98\x88", 223.866f},
  };
  for (const Sample& sample : samples) {
    const Reading reading = media_info(sample_path(std::string("playlist/") + sample.file));
    // EXPECT rather than ASSERT, so that one bad sample doesn't hide the results of the others;
    // the file name in the message tells them apart.
    EXPECT_EQ(reading.code, 0) << sample.file;
    EXPECT_EQ(text(reading.info->szTitle), sample.title) << sample.file;
    EXPECT_FLOAT_EQ(reading.info->fDuration, sample.duration) << sample.file;
  }
}

// --- Exposure and aperture texts ---------------------------------------------------------

struct ExposureCase {
  const char* name;
  std::string tagger;
  const char* exposure;
  const char* aperture;
};

// Checks the two texts alone, without running exiftool, so a case only has to state the tags and
// the wording expected from them.
class ExposureTextTest : public PhotoTest, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(ExposureTextTest, ReadsAsCamerasShowIt) {
  const ExposureCase& c = GetParam();
  const Reading reading = media_info(tagged("jpg", c.tagger));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szExposureTime), c.exposure);
  EXPECT_EQ(text(reading.info->szAperture), c.aperture);
}

// Both values carry their exiv2 type in front, as in "Rational 1/250", because exiv2_setting
// passes them on as they are. Cases that need other tags build an ExposureCase directly.
ExposureCase exposure_case(const char* name, const char* time, const char* f_number,
                           const char* exposure, const char* aperture) {
  return {name,
          exiv2_setting({{"Exif.Photo.ExposureTime", time}, {"Exif.Photo.FNumber", f_number}}),
          exposure, aperture};
}

// Fractions are reduced to one over a whole number where they fit: 2/1000 gives 1/500 and 1/3
// stays 1/3, but 3/10 is 1 over 3.33 and reads 0.3. Whole values show no decimal, so 40/10 is f/4.
// A zero or a zero denominator gives an empty text, never a division. An APEX aperture of 5 is
// 2^(5/2) = 5.66, hence f/5.7.
INSTANTIATE_TEST_SUITE_P(
    Values, ExposureTextTest,
    ::testing::Values(
        exposure_case("unit_fraction", "Rational 1/250", "Rational 56/10", "1/250", "f/5.6"),
        exposure_case("reduced", "Rational 10/2000", "Rational 40/10", "1/200", "f/4"),
        exposure_case("whole_seconds", "Rational 30/1", "Rational 22/1", "30", "f/22"),
        exposure_case("tenths", "Rational 3/10", "Rational 14/10", "0.3", "f/1.4"),
        exposure_case("third", "Rational 1/3", "Rational 18/10", "1/3", "f/1.8"),
        exposure_case("over_a_second", "Rational 13/10", "Rational 11/1", "1.3", "f/11"),
        exposure_case("short_not_unit", "Rational 2/1000", "Rational 71/10", "1/500", "f/7.1"),
        // Both terms above 2^31: the unsigned rational must not be read as signed.
        exposure_case("full_32_bits", "Rational 167772160/3791912960",
                      "Rational 1812398080/1677721600", "1/23", "f/1.1"),
        exposure_case("zero_is_unknown", "Rational 0/1", "Rational 0/1", "", ""),
        exposure_case("no_denominator", "Rational 1/0", "Rational 28/0", "", ""),
        // A broken f-number leaves the APEX aperture to stand in.
        ExposureCase{"apex_behind_broken_f_number",
                     exiv2_setting({{"Exif.Photo.FNumber", "Rational 0/0"},
                                    {"Exif.Photo.ApertureValue", "Rational 5/1"}}),
                     "", "f/5.7"}),
    CaseName());

// --- Capture time -----------------------------------------------------------------------

// Compacts that leave Exif's ISO out state it in their maker notes, read as exiftool reads them.
struct MakerNoteIsoCase {
  // There is no expected speed here: the test asks exiftool for it when it runs.
  const char* name;
  std::string tagger;
};

// A Kodak compact's maker note as exiv2 sets it: its first bytes, then zeros but for the 16-bit
// ISO at byte `iso_at`, in the byte order those first bytes imply.
std::string kodak_note(const std::string& start, size_t iso_at, int iso, bool big_endian) {
  // The note ends 16 bytes past the start of the ISO. `start` has to end at or before iso_at: if
  // longer, the ISO would overwrite it, and beyond iso_at + 16 the unsigned subtraction would wrap
  // to a huge count.
  std::string bytes = start + std::string(iso_at + 16 - start.size(), '\0');
  // The high byte goes first in big-endian order and second in little-endian order. 400 is 0x0190,
  // so it is stored as 01 90 or as 90 01.
  bytes[iso_at + (big_endian ? 0 : 1)] = static_cast<char>(iso >> 8);
  bytes[iso_at + (big_endian ? 1 : 0)] = static_cast<char>(iso & 0xFF);
  std::string value = "Undefined";
  // exiv2 takes the bytes as decimal numbers. Without the cast, a byte above 127 could print as
  // negative where char is signed: 0xD2 must become 210, not -46.
  for (const char c : bytes) value += " " + std::to_string(static_cast<unsigned char>(c));
  return value;
}

// Headers "KDK INFO" and "KDK0002I" before a record that begins with the model; no header, and a
// record that begins with the year 2002 at byte 12.
const std::string kKodakBigEndian = kodak_note("KDK INFODX4900  ", 8 + 0x60, 108, true);
// The offset 0x60 counts from the end of the 8-byte header, so the ISO lies at bytes 104 and 105
// of a 120-byte note. 400 needs both bytes, so reading it in the wrong order gives 0x9001 = 36865.
const std::string kKodakLittleEndian = kodak_note("KDK0002IDX4330  ", 8 + 0x60, 400, false);
// With no header, 0x4E counts from the start of the note. Five bytes and seven zeros put 07 D2,
// which is 2002 in big-endian order, at byte 12; this is what gives away the byte order. The s
// suffix makes a std::string to which the zeros can be added.
const std::string kKodakHeaderless =
    kodak_note("\x01\x08\x03\x01\x02"s + std::string(7, '\0') + "\x07\xD2", 0x4E, 100, true);

class MakerNoteIsoTest : public PhotoTest,
                         public ::testing::WithParamInterface<MakerNoteIsoCase> {};

TEST_P(MakerNoteIsoTest, IsoIsExiftools) {
  const std::string path = tagged("jpg", GetParam().tagger);
  // -s3 prints the bare value without a tag name. If exiftool finds no ISO the output is empty and
  // std::stod throws, so a note it can't read fails the test.
  const double iso = std::stod(output_of("exiftool -n -s3 -ISO " + shell_quoted(path)));
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  // Keeps a zero on both sides from passing as agreement.
  EXPECT_GT(reading.info->nISOSpeed, 0);
  // With -n exiftool can give a speed worked out from the maker note with its fraction, while the
  // record holds a whole number, so its value is rounded to the nearest one first.
  EXPECT_EQ(reading.info->nISOSpeed, std::lround(iso));
}

// No case sets Exif's own ISO tag, so the speed can only come from the maker note. The make is set
// each time as well, since a maker note's layout depends on the camera's maker. 16484 is 0x4000 +
// 100, a flag bit above the speed itself. The Kodak notes are passed as bare pointers, which stay
// valid because those strings live at namespace scope.
INSTANTIATE_TEST_SUITE_P(
    MakerNotes, MakerNoteIsoTest,
    ::testing::Values(
        MakerNoteIsoCase{"canon_setting", exiv2_setting({{"Exif.Image.Make", "Ascii Canon"},
                                                         {"Exif.CanonCs.ISOSpeed", "Short 17"}})},
        MakerNoteIsoCase{"canon_setting_800",
                         exiv2_setting({{"Exif.Image.Make", "Ascii Canon"},
                                        {"Exif.CanonCs.ISOSpeed", "Short 20"}})},
        MakerNoteIsoCase{"canon_speed_flag",
                         exiv2_setting({{"Exif.Image.Make", "Ascii Canon"},
                                        {"Exif.CanonCs.ISOSpeed", "Short 16484"}})},
        // ISO "auto": the base speed times the auto factor.
        MakerNoteIsoCase{"canon_auto", exiv2_setting({{"Exif.Image.Make", "Ascii Canon"},
                                                      {"Exif.CanonCs.ISOSpeed", "Short 32767"},
                                                      {"Exif.CanonSi.ISOSpeed", "Short 140"},
                                                      {"Exif.CanonSi.AutoISO", "Short 35"}})},
        MakerNoteIsoCase{"casio",
                         exiv2_setting({{"Exif.Image.Make", "Ascii CASIO COMPUTER CO.,LTD."},
                                        {"Exif.Casio2.ISO", "Short 64"}})},
        // The older Casio maker note, of the QV cameras.
        MakerNoteIsoCase{"casio_type1", exiv2_setting({{"Exif.Image.Make", "Ascii CASIO"},
                                                       {"Exif.Casio.ISO", "Short 64"}})},
        MakerNoteIsoCase{"kodak_big_endian",
                         exiv2_setting({{"Exif.Image.Make", "Ascii EASTMAN KODAK COMPANY"},
                                        {"Exif.Photo.MakerNote", kKodakBigEndian.c_str()}})},
        MakerNoteIsoCase{"kodak_little_endian",
                         exiv2_setting({{"Exif.Image.Make", "Ascii EASTMAN KODAK COMPANY"},
                                        {"Exif.Photo.MakerNote", kKodakLittleEndian.c_str()}})},
        MakerNoteIsoCase{"kodak_headerless",
                         exiv2_setting({{"Exif.Image.Make", "Ascii EASTMAN KODAK COMPANY"},
                                        {"Exif.Photo.MakerNote", kKodakHeaderless.c_str()}})}),
    CaseName());

// The expected text is the date and time in Exif's form with the zone directly behind it, or ""
// when the file names no time.
struct TakenTimeCase {
  const char* name;
  std::string tagger;
  const char* taken;
};

class TakenTimeTest : public PhotoTest, public ::testing::WithParamInterface<TakenTimeCase> {};

TEST_P(TakenTimeTest, PicksTheCaptureTimeAndItsOwnZone) {
  const Reading reading = media_info(tagged("jpg", GetParam().tagger));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szTakenTime), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, TakenTimeTest,
    ::testing::Values(
        TakenTimeCase{"original_wins",
                      exiv2_setting({{"Exif.Image.DateTime", "Ascii 2022:01:01 00:00:01"},
                                     {"Exif.Photo.DateTimeDigitized", "Ascii 2021:01:01 00:00:01"},
                                     {"Exif.Photo.DateTimeOriginal", "Ascii 2020:01:02 03:04:05"},
                                     {"Exif.Photo.OffsetTimeOriginal", "Ascii +02:00"},
                                     {"Exif.Photo.OffsetTime", "Ascii +07:00"}}),
                      "2020:01:02 03:04:05+02:00"},
        // The offset of another of the three times says nothing about this one.
        TakenTimeCase{"offset_of_another_time",
                      exiv2_setting({{"Exif.Photo.DateTimeOriginal", "Ascii 2020:01:02 03:04:05"},
                                     {"Exif.Photo.OffsetTime", "Ascii +07:00"}}),
                      "2020:01:02 03:04:05"},
        TakenTimeCase{"placeholder_original",
                      exiv2_setting({{"Exif.Photo.DateTimeOriginal", "Ascii 0000:00:00 00:00:00"},
                                     {"Exif.Photo.DateTimeDigitized", "Ascii 2021:06:07 08:09:10"},
                                     {"Exif.Photo.OffsetTimeDigitized", "Ascii -03:00"}}),
                      "2021:06:07 08:09:10-03:00"},
        TakenTimeCase{"blank_offset",
                      exiv2_setting({{"Exif.Image.DateTime", "Ascii 2018:03:04 05:06:07"},
                                     {"Exif.Photo.OffsetTime", "Ascii   :  "}}),
                      "2018:03:04 05:06:07"},
        TakenTimeCase{
            "xmp_create_date",
            exiv2_setting({{"Xmp.xmp.CreateDate", "XmpText 2020-01-02T03:04:05.25+02:00"}}),
            "2020:01:02 03:04:05+02:00"},
        TakenTimeCase{"xmp_utc",
                      exiv2_setting({{"Xmp.xmp.CreateDate", "XmpText 2020-01-02T03:04:05Z"}}),
                      "2020:01:02 03:04:05+00:00"},
        TakenTimeCase{"photoshop_date_created",
                      exiv2_setting({{"Xmp.photoshop.DateCreated", "XmpText 2017-08-09T10:11"}}),
                      "2017:08:09 10:11:00"},
        TakenTimeCase{
            "exif_before_xmp",
            exiv2_setting({{"Xmp.xmp.CreateDate", "XmpText 2001-01-01T01:01:01Z"},
                           {"Exif.Photo.DateTimeDigitized", "Ascii 2018:03:04 05:06:07"}}),
            "2018:03:04 05:06:07"},
        // Editors rewrite Exif's DateTime on each save; XMP's creation time stays.
        // An editor's second date after the first, which is no zone.
        TakenTimeCase{"text_after_the_time",
                      exiv2_setting({{"Xmp.photoshop.DateCreated",
                                      "XmpText 2009-09-09T17:00:00, 2009-09-09"}}),
                      "2009:09:09 17:00:00"},
        // IPTC's creation date and time, with its zone, come before Exif's digitized time and
        // XMP's creation; a zone of +00:00 is left unwritten, as exiftool writes it.
        TakenTimeCase{
            "iptc_created_before_digitized",
            exiv2_setting({{"Iptc.Application2.DateCreated", "Date 2006-10-29"},
                           {"Iptc.Application2.TimeCreated", "Time 06:27:51-05:00"},
                           {"Xmp.xmp.CreateDate", "XmpText 2001-01-01T01:01:01-07:00"},
                           {"Exif.Photo.DateTimeDigitized", "Ascii 2018:03:04 05:06:07"}}),
            "2006:10:29 06:27:51-05:00"},
        TakenTimeCase{"iptc_created_in_utc",
                      exiv2_setting({{"Iptc.Application2.DateCreated", "Date 2003-08-30"},
                                     {"Iptc.Application2.TimeCreated", "Time 00:00:00+00:00"}}),
                      "2003:08:30 00:00:00"},
        TakenTimeCase{"iptc_date_alone",
                      exiv2_setting({{"Iptc.Application2.DateCreated", "Date 2003-08-30"}}),
                      "2003:08:30"},
        TakenTimeCase{"creation_before_last_change",
                      exiv2_setting({{"Xmp.xmp.CreateDate", "XmpText 2001-01-01T01:01:01-07:00"},
                                     {"Exif.Image.DateTime", "Ascii 2018:03:04 05:06:07"}}),
                      "2001:01:01 01:01:01-07:00"},
        TakenTimeCase{
            "xmp_original_before_exif_digitized",
            exiv2_setting({{"Xmp.exif.DateTimeOriginal", "XmpText 2001-01-01T01:01:01Z"},
                           {"Exif.Photo.DateTimeDigitized", "Ascii 2018:03:04 05:06:07"}}),
            "2001:01:01 01:01:01+00:00"},
        // TIFF/EP keeps the original time in the image's own directory, not Exif's.
        TakenTimeCase{
            "tiff_ep_original",
            exiv2_setting({{"Exif.Image.DateTimeOriginal", "Ascii 2006:05:27 12:37:03"},
                           {"Exif.Photo.DateTimeDigitized", "Ascii 2018:03:04 05:06:07"}}),
            "2006:05:27 12:37:03"},
        // A date without its time of day takes the time of a later source on the same day.
        TakenTimeCase{"iptc_date_then_digitized_same_day",
                      exiv2_setting({{"Iptc.Application2.DateCreated", "Date 2003-08-30"},
                                     {"Exif.Photo.DateTimeDigitized", "Ascii 2003:08:30 10:11:12"},
                                     {"Exif.Photo.OffsetTimeDigitized", "Ascii +02:00"}}),
                      "2003:08:30 10:11:12+02:00"},
        TakenTimeCase{"iptc_date_then_xmp_same_day",
                      exiv2_setting({{"Iptc.Application2.DateCreated", "Date 2003-08-30"},
                                     {"Xmp.xmp.CreateDate", "XmpText 2003-08-30T22:00Z"}}),
                      "2003:08:30 22:00:00+00:00"},
        TakenTimeCase{
            "iptc_date_then_another_day",
            exiv2_setting({{"Iptc.Application2.DateCreated", "Date 2003-08-30"},
                           {"Exif.Photo.DateTimeDigitized", "Ascii 2003:08:31 10:11:12"}}),
            "2003:08:30"},
        // A text that does not read as a time leaves the next source to stand in.
        TakenTimeCase{
            "exif_original_not_a_time",
            exiv2_setting({{"Exif.Photo.DateTimeOriginal", "Ascii 2020:13:45 10:00:00"},
                           {"Exif.Photo.DateTimeDigitized", "Ascii 2018:03:04 05:06:07"}}),
            "2018:03:04 05:06:07"},
        TakenTimeCase{"xmp_not_a_time",
                      exiv2_setting({{"Xmp.xmp.CreateDate", "XmpText sometime in May"},
                                     {"Exif.Image.DateTime", "Ascii 2018:03:04 05:06:07"}}),
                      "2018:03:04 05:06:07"},
        TakenTimeCase{"none", "", ""}),
    CaseName());

// --- Title and description ----------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string tagger;
  const char* expected;
};

// -overwrite_original keeps exiftool from leaving a backup copy beside the photo, and -q keeps it
// quiet. As with exiv2_setting, tagged() adds the file name at the end.
std::string exiftool_writing(const std::string& arguments) {
  return "exiftool -q -overwrite_original " + arguments;
}

class TitleTest : public PhotoTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TitleTest, TakesTheFirstSourceInOrder) {
  const Reading reading = media_info(tagged("jpg", GetParam().tagger));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szTitle), GetParam().expected);
}

// Each case leaves out the source that won before, so the next in line shows: XMP, then IPTC, then
// Windows' XPTitle. XMP's default language wins although the German title is written first, and a
// lone German title is better than none. In the last source, 52 216 and 30 221 are the
// little-endian surrogates D834 and DD1E, which must join into the one character U+1D11E.
INSTANTIATE_TEST_SUITE_P(
    Sources, TitleTest,
    ::testing::Values(
        TextCase{"xmp_first",
                 exiftool_writing(
                     "-XMP-dc:Title='Xmp title' -IPTC:ObjectName='Iptc name' -XPTitle='Xp'"),
                 "Xmp title"},
        TextCase{"xmp_default_language",
                 exiftool_writing("-XMP-dc:Title-de=Titel -XMP-dc:Title='Title'"), "Title"},
        TextCase{"xmp_other_language_only", exiftool_writing("-XMP-dc:Title-de='Nur deutsch'"),
                 "Nur deutsch"},
        TextCase{"iptc_second", exiftool_writing("-IPTC:ObjectName='Iptc name' -XPTitle='Xp'"),
                 "Iptc name"},
        TextCase{"xp_title_last",  // UTF-16 with a surrogate pair, as Windows writes it.
                 exiv2_setting({{"Exif.Image.XPTitle",
                                 "Byte 90 0 111 0 235 0 32 0 3 38 32 0 52 216 30 221 0 0"}}),
                 "Zoë ☃ 𝄞"},
        TextCase{"none", exiftool_writing("-Artist=Someone"), ""}),
    CaseName());

// exiv2 reads no GIF's tags; its XMP, in an application extension, is read all the same.
TEST_F(PhotoTest, GifXmpIsRead) {
  // exiftool takes the date in Exif's form and stores it in XMP's, with dashes and a T, so the
  // text expected below has been converted there and back.
  const Reading reading = media_info(
      tagged("gif", exiftool_writing("-XMP-dc:Title='GIF title' -XMP-dc:Description='Said' "
                                     "-XMP-xmp:CreateDate='2020:01:02 03:04:05+02:00'")));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szTitle), "GIF title");
  EXPECT_EQ(text(reading.info->szDescription), "Said");
  EXPECT_EQ(text(reading.info->szTakenTime), "2020:01:02 03:04:05+02:00");
  EXPECT_EQ(reading.info->nWidth, 64);
}

// --- Tags exiv2 refuses or does not read ----------------------------------------------------

// exiv2 refuses a whole JPEG or HEIF for an ICC profile whose stated size is wrong, and a whole PNG
// for a profile chunk without its name's end; the profile says nothing the record holds.
TEST_F(PhotoTest, BadIccProfileKeepsTheRest) {
  const std::string jpeg = tagged("jpg", kCamera);
  write_file(jpeg, test_support::with_bad_icc_profile_jpeg(read_file(jpeg)));
  const std::string heif = tagged("heic", kStaleSizeTags);
  write_file(heif, test_support::with_bad_icc_profile_heif(read_file(heif)));
  const std::string png = tagged("png", kCamera);
  write_file(png, test_support::with_bad_icc_profile_png(read_file(png)));
  for (const std::string& path : {jpeg, heif, png}) {
    const Reading reading = media_info(path);
    ASSERT_EQ(reading.code, 0) << path;
    expect_agrees_with_exiftool(path, *reading.info);
    EXPECT_EQ(reading.info->nWidth, 64) << path;
  }
  EXPECT_EQ(text(media_info(jpeg).info->szCameraMake), "Canon");
  EXPECT_EQ(text(media_info(png).info->szCameraModel), "Canon EOS 5D");
}

// exiv2 refuses a whole XMP packet for damage around its <x:xmpmeta> element.
class DamagedXmpTest : public PhotoTest,
                       public ::testing::WithParamInterface<test_support::XmpDamage> {};

TEST_P(DamagedXmpTest, TheElementIsRead) {
  const std::string path =
      tagged("jpg", exiftool_writing("-XMP-dc:Title='Xmp title' -XMP-dc:Description='Said' "
                                     "-XMP-xmp:CreateDate='2020:01:02 03:04:05+02:00'"));
  write_file(path, test_support::with_damaged_xmp(read_file(path), GetParam()));
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szTitle), "Xmp title");
  EXPECT_EQ(text(reading.info->szDescription), "Said");
  EXPECT_EQ(text(reading.info->szTakenTime), "2020:01:02 03:04:05+02:00");
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedXmpTest,
                         ::testing::Values(test_support::XmpDamage::kStaleBytesAfterTrailer,
                                           test_support::XmpDamage::kTrailerCutShort));

struct FormatTextCase {
  const char* name;
  const char* extension;
  std::string tagger;
  const char* title;
  const char* description;
};

class FormatTextTest : public PhotoTest, public ::testing::WithParamInterface<FormatTextCase> {};

// PNG's text chunks and GIF's comments, which exiv2 does not read (of PNG's, only a
// "Description"), in their places among the title's and the description's sources.
TEST_P(FormatTextTest, TitleAndCommentAreRead) {
  const FormatTextCase& c = GetParam();
  const Reading reading = media_info(tagged(c.extension, c.tagger));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szTitle), c.title);
  EXPECT_EQ(text(reading.info->szDescription), c.description);
}

const std::string kLongComment = [] {
  std::string comment = "Sea.";
  for (int i = 0; i < 30; ++i) comment += " Sea.";
  return comment;
}();

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTextTest,
    ::testing::Values(
        // Latin-1 in a tEXt chunk, UTF-8 in an iTXt one.
        FormatTextCase{"png_latin1_title", "png", exiftool_writing("-PNG:Title='Café'"), "Café",
                       ""},
        FormatTextCase{"png_international_title", "png", exiftool_writing("-PNG:Title='Zoë ☃'"),
                       "Zoë ☃", ""},
        FormatTextCase{"png_compressed_comment", "png",
                       exiftool_writing("-z -PNG:Comment='" + kLongComment + "'"), "",
                       kLongComment.c_str()},
        FormatTextCase{"png_xmp_title_first", "png",
                       exiftool_writing("-XMP-dc:Title=Xmp -PNG:Title=Png"), "Xmp", ""},
        FormatTextCase{"png_description_before_comment", "png",
                       exiftool_writing("-PNG:Description=D -PNG:Comment=C"), "", "D"},
        FormatTextCase{"gif_comment", "gif", exiftool_writing("-Comment='GIF comment'"), "",
                       "GIF comment"},
        FormatTextCase{"gif_comment_and_xmp", "gif", exiftool_writing("-XMP-dc:Title=T -Comment=C"),
                       "T", "C"},
        FormatTextCase{"gif_stamp", "gif", exiftool_writing("-Comment='Created with GIMP'"), "",
                       ""},
        FormatTextCase{"gif_animator_stamp", "gif",
                       exiftool_writing("-Comment='http://www.rtlsoft.com/animagic\n\nCreated "
                                        "with Animagic GIF V 1.02b'"),
                       "", ""}),
    CaseName());

// CRC-32 of PNG chunks (ISO 3309), bit by bit.
uint32_t png_crc(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A PGF keeps its tags in a PNG image inside its header: a comment chunk added there is read.
TEST(RealPhotoTest, PgfCommentIsRead) {
  std::string pgf = read_file(sample_path("photo/exiv2__imagemagick.pgf"));
  const size_t png = pgf.find("\x89PNG\r\n\x1a\n");
  ASSERT_EQ(png, 24u);
  const std::string data = "tEXtComment\0From the PGF"s;
  const std::string chunk = big_endian(data.size() - 4, 4) + data + big_endian(png_crc(data), 4);
  const size_t after_header = png + 8 + 25;  // the signature, then IHDR's 13 bytes in a chunk
  ASSERT_EQ(pgf.compare(png + 12, 4, "IHDR"), 0);
  pgf.insert(after_header, chunk);
  uint32_t header_size = 0;
  for (int i = 3; i >= 0; --i)
    header_size = header_size << 8 | static_cast<unsigned char>(pgf[4 + i]);
  header_size += static_cast<uint32_t>(chunk.size());
  pgf.replace(4, 4, little_endian(header_size, 4));
  TempDir scratch;
  const std::string path = scratch.file("titled.pgf");
  write_file(path, pgf);
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szDescription), "From the PGF");
  EXPECT_EQ(text(reading.info->szCameraModel), "NIKON D70");
}

// A Panasonic raw's IFD0 as its cameras write it: the sensor's size, then its top, left, bottom
// and right borders, all 16-bit; TIFF's layout under the magic number 0x55.
std::string panasonic_raw() {
  const auto le = little_endian;
  const std::pair<uint16_t, uint16_t> entries[] = {{2, 4016}, {3, 3016}, {4, 8},
                                                   {5, 10},   {6, 3008}, {7, 4010}};
  std::string ifd = le(std::size(entries), 2);
  for (const auto& [tag, value] : entries) ifd += le(tag, 2) + le(3, 2) + le(1, 4) + le(value, 4);
  return "IIU\0"s + le(8, 4) + ifd + le(0, 4);
}

// The sizes exiftool gives: the area inside a Panasonic sensor's borders, and Exif's size where
// a Phase One raw's IFD0 holds a 1x1 placeholder.
TEST_F(PhotoTest, RawSizesAreThePictures) {
  const std::string rw2 = scratch_.file("panasonic.rw2");
  write_file(rw2, panasonic_raw());
  const std::string iiq = scratch_.file("phase-one.iiq");
  run("convert -size 1x1 xc:gray -strip " + shell_quoted(iiq + ".tif"));
  run(exiv2_setting({{"Exif.Photo.PixelXDimension", "Long 7000"},
                     {"Exif.Photo.PixelYDimension", "Long 5000"}}) +
      " " + shell_quoted(iiq + ".tif"));
  fs::rename(iiq + ".tif", iiq);
  const std::pair<std::string, std::pair<int, int>> cases[] = {{rw2, {4000, 3000}},
                                                               {iiq, {7000, 5000}}};
  for (const auto& [path, size] : cases) {
    const Reading reading = media_info(path);
    ASSERT_EQ(reading.code, 0) << path;
    EXPECT_EQ(reading.info->nWidth, size.first) << path;
    EXPECT_EQ(reading.info->nHeight, size.second) << path;
  }
  EXPECT_EQ(output_of("exiftool -s3 -ImageSize " + shell_quoted(rw2)), "4000x3000\n");
}

class DescriptionTest : public PhotoTest, public ::testing::WithParamInterface<TextCase> {};

// The plug-in's tag harvest adds the Exif description and the IPTC caption itself.
TEST_P(DescriptionTest, HoldsOnlyWhatTheHarvestDoesNotAdd) {
  // The sources are tried in turn, and one that only repeats the Exif description or the IPTC
  // caption is passed over rather than ending the search.
  const Reading reading = media_info(tagged("jpg", GetParam().tagger));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szDescription), GetParam().expected);
}

// In the third case XMP's description C equals the caption, so the JPEG comment K is taken
// instead. Stamps left by an encoder or a camera, such as gd-jpeg's line or AppleMark, are not
// descriptions and make way for the user comment. A description or caption found only in the
// harvested tags gives "".
INSTANTIATE_TEST_SUITE_P(
    Sources, DescriptionTest,
    ::testing::Values(
        TextCase{"xmp_differs", exiftool_writing("-ImageDescription=A -XMP-dc:Description=B"), "B"},
        TextCase{"xmp_same_as_exif", exiftool_writing("-ImageDescription=A -XMP-dc:Description=A"),
                 ""},
        TextCase{"xmp_same_as_caption_comment_differs",
                 exiftool_writing("-IPTC:Caption-Abstract=C -XMP-dc:Description=C -Comment=K"),
                 "K"},
        TextCase{"user_comment", exiftool_writing("-UserComment='Said by the camera'"),
                 "Said by the camera"},
        TextCase{"user_comment_same_as_caption",
                 exiftool_writing("-IPTC:Caption-Abstract=U -UserComment=U"), ""},
        TextCase{
            "encoder_stamp",
            exiftool_writing("-Comment='CREATOR: gd-jpeg v1.0 (using IJG JPEG v62), quality = 90'"),
            ""},
        TextCase{"camera_stamp_then_user_comment",
                 exiftool_writing("-Comment=AppleMark -UserComment='At the lake'"), "At the lake"},
        TextCase{"only_harvested", exiftool_writing("-ImageDescription=A -IPTC:Caption-Abstract=C"),
                 ""},
        TextCase{"none", exiftool_writing("-Artist=Someone"), ""}),
    CaseName());

// --- Values once plainly wrong -------------------------------------------------------------

// exiv2 reads every BMP header's size as two unsigned 32-bit numbers: the 12-byte header of OS/2
// and Windows 2 gave 5177402x262145, a top-down picture's negative height 0.
struct BmpCase {
  const char* name;
  const char* format;  // ImageMagick's writer
  // The length that the header states about itself, which tells the layouts apart: 12 bytes has
  // 16-bit sizes, 40 and more has signed 32-bit ones.
  uint32_t header_bytes;
  // A top-down picture stores its rows from the top and marks this by a negative height.
  bool top_down;
};

class BmpSizeTest : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpSizeTest, SizeIsReadByTheHeadersLength) {
  const BmpCase& c = GetParam();
  TempDir scratch;
  const std::string path = scratch.file("picture.bmp");
  run("convert -size 58x79 xc:gray "s + c.format + ":" + shell_quoted(path));
  std::string bytes = read_file(path);
  ASSERT_EQ(static_cast<unsigned char>(bytes[14]), c.header_bytes);
  if (c.top_down) {
    const int32_t height = -79;
    bytes.replace(22, 4, little_endian(static_cast<uint32_t>(height), 4));
    write_file(path, bytes);
  }
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(reading.info->nWidth, 58);
  EXPECT_EQ(reading.info->nHeight, 79);
}

// The 12-byte header has no top-down case, as the patch in the test writes a 32-bit height that
// this header has no room for.
INSTANTIATE_TEST_SUITE_P(Headers, BmpSizeTest,
                         ::testing::Values(BmpCase{"core_header", "BMP2", 12, false},
                                           BmpCase{"info_header", "BMP3", 40, false},
                                           BmpCase{"info_header_top_down", "BMP3", 40, true},
                                           BmpCase{"v4_header_top_down", "BMP", 108, true}),
                         CaseName());

// UserComment by its charset code; control characters are no text in any field.
class CommentCharsetTest : public PhotoTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CommentCharsetTest, DescriptionReadsAsText) {
  const Reading reading = media_info(tagged("jpg", GetParam().tagger));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szDescription), GetParam().expected);
}

// A UserComment begins with eight bytes that name its charset, and eight zeros mean undefined: the
// text is what follows, so 72 105 reads "Hi" and blanks alone read as nothing. Control characters
// are dropped without a blank in their place, which joins "Be" and "ach". That literal is split
// because B and a are hex digits and would be taken into the escapes before them.
INSTANTIATE_TEST_SUITE_P(
    Charsets, CommentCharsetTest,
    ::testing::Values(
        TextCase{"ascii", exiv2_setting({{"Exif.Photo.UserComment", "charset=Ascii At sea"}}),
                 "At sea"},
        TextCase{"unicode", exiv2_setting({{"Exif.Photo.UserComment", "charset=Unicode Zoë"}}),
                 "Zoë"},
        // "undefined", padded with blanks as cameras write it: nothing, not "0 0 ... 32 32".
        TextCase{"undefined_blanks",
                 exiv2_setting({{"Exif.Photo.UserComment", "Byte 0 0 0 0 0 0 0 0 32 32 32 32"}}),
                 ""},
        TextCase{"undefined_text",
                 exiv2_setting({{"Exif.Photo.UserComment", "Byte 0 0 0 0 0 0 0 0 72 105"}}), "Hi"},
        TextCase{"control_characters",
                 exiv2_setting({{"Exif.Photo.UserComment",
                                 "charset=Ascii \x14"
                                 "Be\x7F"
                                 "ach\x01"}}),
                 "Beach"}),
    CaseName());

// Exif texts that are not UTF-8 are the Windows-1252 of older cameras and editors.
TEST_F(PhotoTest, LegacyTextsAreWindows1252) {
  // E4 alone is not valid UTF-8, so the whole text is read as Windows-1252, where E4 is ä and 80
  // is the euro sign; in Latin-1 80 would be a control character. The leading 14 is a control
  // character and is dropped.
  const Reading reading =
      media_info(tagged("jpg", exiv2_setting({{"Exif.Image.Make", "Ascii \x14Portr\xE4tt \x80"}})));
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szCameraMake), "Porträtt €");
}

// --- Files without tags, files that are not photos, names exiv2 would read otherwise -------

class UntaggedTest : public PhotoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UntaggedTest, FillsOnlyThePixelSize) {
  const std::string path = tagged(GetParam(), "");
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  // The expected record is zeroed in full like the one in filled_by, then given the path and the
  // size, the only things the entry may fill for an untagged picture. A new field filled for each
  // photo has to be added here.
  auto expected = std::make_unique<__tag_DAXI_MEDIA_INFO>();
  memset(expected.get(), 0, sizeof *expected);
  strcpy(expected->szPath, path.c_str());
  expected->nWidth = 64;
  expected->nHeight = 48;
  EXPECT_EQ(memcmp(reading.info.get(), expected.get(), sizeof *expected), 0)
      << "something beyond the size was filled";
  // memcmp can only say that some byte differs; these two lines show whether it was the size.
  EXPECT_EQ(reading.info->nWidth, 64);
  EXPECT_EQ(reading.info->nHeight, 48);
}

INSTANTIATE_TEST_SUITE_P(Types, UntaggedTest, ::testing::Values("jpg", "png", "tif"));

TEST_F(PhotoTest, RefusesWhatIsNoPhoto) {
  // Each file passes for a photo by its name, and the last two by their first bytes as well, but
  // none holds a picture. The empty one also covers a read that gets no bytes at all.
  const std::pair<const char*, std::string> cases[] = {
      {"empty.jpg", ""},
      {"text.jpg", "just some words\n"},
      {"magic-only.jpg", "\xFF\xD8\xFF"},
      {"png-signature-only.png", "\x89PNG\r\n\x1a\n"}};
  for (const auto& [name, bytes] : cases) {
    write_file(scratch_.file(name), bytes);
    EXPECT_EQ(media_info(scratch_.file(name)).code, EINVAL) << name;
  }
}

// exiv2 opens these containers too, through its video parsers; under a photo's name they are
// refused before those parsers run.
TEST_F(PhotoTest, RefusesAVideoUnderAPhotosName) {
  const std::pair<const char*, const char*> videos[] = {
      {"matroska.png", "matroska"},
      {"riff.tif", "avi"},
      {"asf.jpg", "asf"},
      // exiv2 opens every ISO base media file, films too.
      {"mp4.heic", "mp4"},
      {"3gp.avif", "3gp -c:v mpeg4"}};
  for (const auto& [name, format] : videos) {
    const std::string path = scratch_.file(name);
    run("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:duration=0.2 -f "s + format + " " +
        shell_quoted(path));
    EXPECT_EQ(media_info(path).code, EINVAL) << name;
  }
}

// By name, exiv2 reads "-" as standard input and fetches "http://" and "data:" itself; here they
// are plain files in the current folder. ("-" has no photo's extension, so the reader is called
// on its own.)
TEST_F(PhotoTest, NamesExiv2WouldReadOtherwiseAreFiles) {
  const std::string photo = tagged("jpg", exiv2_setting({{"Exif.Image.Make", "Ascii Canon"}}));
  // The current folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow. The checks in the loop are EXPECTs, which let the test run on to
  // that line.
  const fs::path before = fs::current_path();
  fs::current_path(fs::path(photo).parent_path());
  fs::create_directory("http:");
  for (const char* name : {"-", "data:image.jpg", "http://image.jpg"}) {
    fs::copy_file(photo, name);
    const Reading reading = photo_reader(name);
    EXPECT_EQ(reading.code, 0) << name;
    EXPECT_EQ(text(reading.info->szCameraMake), "Canon") << name;
  }
  fs::current_path(before);
}

// --- Playlists --------------------------------------------------------------------------

struct PlaylistCase {
  const char* name;
  const char* file;
  // A std::string rather than a pointer, so that a case can hold NUL bytes, as the UTF-16 and
  // embedded-NUL ones do.
  std::string bytes;
  // 0 or the errno value expected. A refused playlist is also expected to leave the texts empty
  // and the duration 0.
  int code;
  std::string title;
  std::string artist;
  std::string comment;
  float duration;
};

class PlaylistTest : public ::testing::TestWithParam<PlaylistCase> {
 protected:
  TempDir scratch_;
};

TEST_P(PlaylistTest, FillsTitleCreatorAnnotationAndKnownDuration) {
  const PlaylistCase& c = GetParam();
  write_file(scratch_.file(c.file), c.bytes);
  const Reading reading = media_info(scratch_.file(c.file));
  // The code may be an error here, and the checks below still run: the record started zeroed, so
  // they show that a refused file left nothing half filled.
  ASSERT_EQ(reading.code, c.code);
  const __tag_DAXI_MEDIA_INFO& info = *reading.info;
  EXPECT_EQ(text(info.szTitle), c.title);
  EXPECT_EQ(text(info.szArtist), c.artist);
  EXPECT_EQ(text(info.szComment), c.comment);
  EXPECT_FLOAT_EQ(info.fDuration, c.duration);
  // Holds whatever the input was: bytes that are not UTF-8, Latin-1 texts, and titles cut to fit
  // their field.
  for (const std::string& field : {text(info.szTitle), text(info.szArtist), text(info.szComment)}) {
    EXPECT_TRUE(is_valid_utf8(field)) << field;
  }
}

// Kept as separate strings so that letters can follow in a case; written inside a literal, a hex
// digit behind \xA9 would become part of the escape.
const std::string kEAcute = "\xC3\xA9";
// U+FFFD, the character that stands in for a byte that can't be decoded.
const std::string kReplacement = "\xEF\xBF\xBD";

// Durations add up the known lengths only: 100 + 20.5 = 120.5 with -1 and "junk" left out, and 100
// + 30 = 130 in the PLS list, whose keys match in any case. XSPF counts in milliseconds, so 1500 +
// 2500 gives 4 seconds. An M3U needs no header and may be empty, while an empty or headerless PLS
// and XML that is unclosed or has another root give EINVAL. The content can outweigh the name, as
// in the M3U that holds a PLS list.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlaylistTest,
    ::testing::Values(
        PlaylistCase{"m3u_extended", "road.m3u",
                     "#EXTM3U\n#PLAYLIST:Road Trip\n#EXTINF:100,Artist - One\none.mp3\n"
                     "#EXTINF:-1,A stream\nhttp://radio.example/live\n"
                     "#EXTINF:20.5 tvg-id=\"x\",Two\ntwo.mp3\n#EXTINF:junk,Three\nthree.mp3\n",
                     0, "Road Trip", "", "", 120.5f},
        PlaylistCase{"m3u_plain_paths", "plain.m3u", "one.mp3\n/music/two.flac\n", 0, "", "", "",
                     0},
        PlaylistCase{"m3u_empty", "empty.m3u", "", 0, "", "", "", 0},
        PlaylistCase{"m3u_crlf", "dos.m3u", "#EXTM3U\r\n#PLAYLIST:Dos\r\n#EXTINF:7,x\r\nx.mp3\r\n",
                     0, "Dos", "", "", 7},
        PlaylistCase{"m3u_latin1", "latin1.m3u", "#PLAYLIST:Caf\xE9\n#EXTINF:1,Caf\xE9\ncafe.mp3\n",
                     0, "Caf" + kEAcute, "", "", 1},
        PlaylistCase{"m3u_utf8_without_bom", "utf8.m3u", "#PLAYLIST:Caf" + kEAcute + "\n", 0,
                     "Caf" + kEAcute, "", "", 0},
        PlaylistCase{"m3u8_bom", "bom.m3u8", "\xEF\xBB\xBF#EXTM3U\n#PLAYLIST:Caf" + kEAcute + "\n",
                     0, "Caf" + kEAcute, "", "", 0},
        // An m3u8 is UTF-8 by its name: a stray byte is a fault, not Latin-1.
        PlaylistCase{"m3u8_invalid_byte", "bad.m3u8", "#PLAYLIST:Caf\xE9\n", 0,
                     "Caf" + kReplacement, "", "", 0},
        PlaylistCase{"m3u_utf16_bom", "wide.m3u",
                     "\xFF\xFE#\0P\0L\0A\0Y\0L\0I\0S\0T\0:\0\xE9\0\n\0"s, 0, kEAcute, "", "", 0},
        PlaylistCase{"m3u_embedded_nul", "nul.m3u", "#PLAYLIST:ab\0cd\n#EXTINF:3,x\nx.mp3\n"s, 0,
                     "ab", "", "", 3},
        PlaylistCase{"m3u_long_title", "long.m3u", "#PLAYLIST:" + std::string(300, 'x') + kEAcute,
                     0, std::string(254, 'x'), "", "", 0},
        PlaylistCase{"m3u_cut_on_character", "cut.m3u",
                     "#PLAYLIST:x" +
                         [] {
                           std::string s;
                           // 150 two-byte characters after the x make 301 bytes, more than the
                           // title field takes.
                           for (int i = 0; i < 150; ++i) s += kEAcute;
                           return s;
                         }(),
                     0,
                     "x" +
                         [] {
                           std::string s;
                           // The case before shows that 254 bytes of title fit. The x and 126
                           // characters take 1 + 252 = 253; one more would need 255, so the cut
                           // falls before it, and byte 254 stays unused rather than hold half a
                           // character.
                           for (int i = 0; i < 126; ++i) s += kEAcute;
                           return s;
                         }(),
                     "", "", 0},
        PlaylistCase{"m3u_holding_pls", "radio.m3u", "[playlist]\nFile1=a.mp3\nLength1=42\n", 0, "",
                     "", "", 42},
        PlaylistCase{
            "pls", "list.pls",
            "[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nTitle1=A\nLength1=100\n"
            "File2=http://radio.example/\nlength2=-1\nFile3=c.mp3\nLENGTH3=30\nVersion=2\n",
            0, "", "", "", 130},
        // A repeated key counts once.
        PlaylistCase{"pls_repeated_length", "repeat.pls",
                     "[playlist]\nFile1=a\nLength1=10\nFile2=b\nLength1=10\nLength2=5\n", 0, "", "",
                     "", 15},
        PlaylistCase{"pls_other_section", "sections.pls",
                     "[playlist]\nLength1=10\n[other]\nLength2=99\n", 0, "", "", "", 10},
        PlaylistCase{"pls_without_header", "headless.pls", "File1=a.mp3\nLength1=5\n", EINVAL, "",
                     "", "", 0},
        PlaylistCase{"pls_empty", "empty.pls", "", EINVAL, "", "", "", 0},
        PlaylistCase{"xspf", "list.xspf",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
                     "  <title> Mix </title><creator>DJ Caf&#233;</creator>"
                     "<annotation><![CDATA[Late <night>]]></annotation>\n"
                     "  <trackList>\n"
                     "    <track><title>not the list's</title><duration>1500</duration></track>\n"
                     "    <track><duration>2500</duration></track>\n"
                     "    <track><location>no-duration.mp3</location></track>\n"
                     "  </trackList>\n</playlist>\n",
                     0, "Mix", "DJ Caf" + kEAcute, "Late <night>", 4},
        PlaylistCase{"xspf_prefixed", "prefix.xspf",
                     "<x:playlist xmlns:x=\"http://xspf.org/ns/0/\"><x:title>P</x:title>"
                     "<x:trackList><x:track><x:duration>1000</x:duration></x:track></x:trackList>"
                     "</x:playlist>",
                     0, "P", "", "", 1},
        PlaylistCase{
            "xspf_latin1_declared", "latin1.xspf",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><playlist><title>Caf\xE9</title>"
            "</playlist>",
            0, "Caf" + kEAcute, "", "", 0},
        PlaylistCase{"xspf_invalid_utf8", "bad.xspf",
                     "<playlist><title>Caf\xE9!</title></playlist>", 0, "Caf" + kReplacement + "!",
                     "", "", 0},
        // The entities are neither fetched nor expanded; the reference stays as it was written.
        PlaylistCase{"xspf_external_entity", "entity.xspf",
                     "<?xml version=\"1.0\"?>\n"
                     "<!DOCTYPE playlist [\n"
                     "  <!ENTITY x SYSTEM \"file:///etc/passwd\">\n"
                     "  <!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;\">\n"
                     "]>\n"
                     "<playlist><title>T&x;</title><creator>&lol2;</creator></playlist>\n",
                     0, "T&x;", "&lol2;", "", 0},
        PlaylistCase{"xspf_unclosed", "broken.xspf", "<playlist><title>T</title>", EINVAL, "", "",
                     "", 0},
        PlaylistCase{"xspf_empty", "empty.xspf", "", EINVAL, "", "", "", 0},
        PlaylistCase{"xspf_not_a_playlist", "page.xspf", "<html><title>T</title></html>", EINVAL,
                     "", "", "", 0},
        PlaylistCase{"xspf_text", "text.xspf", "just words", EINVAL, "", "", "", 0},
        PlaylistCase{
            "wpl", "list.wpl",
            "<?wpl version=\"1.0\"?>\n<smil><head>"
            "<meta name=\"Generator\" content=\"Some Player\"/>"
            "<meta name=\"ItemCount\" content=\"2\"/><meta name=\"Author\" content=\"Me\"/>"
            "<title>Sunday</title></head><body><seq><media src=\"a.wma\"/>"
            "<media src=\"b.mp3\"/></seq></body></smil>\n",
            0, "Sunday", "Me", "", 0},
        PlaylistCase{"wpl_author_element", "author.wpl",
                     "<smil><head><author>Them</author><title>Mon</title></head><body/></smil>", 0,
                     "Mon", "Them", "", 0},
        PlaylistCase{"wpl_unclosed", "broken.wpl", "<smil><head><title>x</title></head>", EINVAL,
                     "", "", "", 0}),
    CaseName());

TEST(PlaylistLimitsTest, RefusesAPlaylistBeyondEightMebibytes) {
  TempDir scratch;
  // An entry of 18 bytes, so the loop below stops at most 18 bytes past 8 MiB, or 8388608 bytes,
  // and the file is refused for its size while being a well-formed playlist otherwise.
  const std::string line = "#EXTINF:1,x\nx.mp3\n";
  std::string bytes = "#PLAYLIST:Huge\n";
  while (bytes.size() <= (8u << 20)) bytes += line;
  write_file(scratch.file("huge.m3u"), bytes);
  // EFBIG, not EINVAL, so that a caller can tell a list that is too large from one that is
  // malformed.
  EXPECT_EQ(media_info(scratch.file("huge.m3u")).code, EFBIG);

  // The same text cut to 100 bytes under the limit, which may end in the middle of an entry; an
  // M3U is still read then. The title comes from the first line and must be there.
  bytes.resize((8u << 20) - 100);
  write_file(scratch.file("big.m3u"), bytes);
  const Reading reading = media_info(scratch.file("big.m3u"));
  EXPECT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szTitle), "Huge");
}

// Opening a FIFO for reading blocks until a writer comes; the reader must not wait.
TEST(PlaylistLimitsTest, RefusesAFifoWithoutWaiting) {
  TempDir scratch;
  ASSERT_EQ(mkfifo(scratch.file("pipe.m3u").c_str(), 0600), 0);
  // The reader is called directly because the entry turns a FIFO away before any reader runs.
  // Nothing ever opens the other end, so a reader that waited would hang the test here rather than
  // fail it.
  EXPECT_EQ(playlist_reader(scratch.file("pipe.m3u")).code, EINVAL);
}

}  // namespace
