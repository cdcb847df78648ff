// Photos that exiv2 0.27 will not open or read, through the media library's own readers: files
// written here byte by byte (exiv2 must refuse each, or the case shows nothing), sizes checked
// against the header and against exiftool where it reads the file; BigTIFF against the same tags
// in a classic TIFF, which exiv2 reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "case_name.h"
#include "daxi_media_index.h"
#include "media_test_support.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;
using media_test::media_info;
using media_test::output_of;
using media_test::Reading;
using media_test::run;
using media_test::shell_quoted;
using media_test::text;
using test_support::big_endian;
using test_support::box;
using test_support::jpeg_segment;
using test_support::little_endian;
using test_support::operator<<;

using Record = __tag_DAXI_MEDIA_INFO;

// exiv2's command-line program gives up on it, as the library's exiv2 does.
bool exiv2_refuses(const std::string& path) {
  return std::system(("exiv2 -q pr " + shell_quoted(path) + " >/dev/null 2>&1").c_str()) != 0;
}

// A GIF's signature and logical screen, then its trailer: 14 bytes, far below what exiv2's type
// checks read.
std::string short_gif(uint32_t width, uint32_t height) {
  return "GIF89a" + little_endian(width, 2) + little_endian(height, 2) + "\x00\x00\x00"s + ";";
}

// A bitmap's file header and a 40-byte info header, without pixels.
std::string bitmap_header(int32_t width, int32_t height) {
  return "BM" + little_endian(54, 4) + little_endian(0, 4) + little_endian(54, 4) +
         little_endian(40, 4) + little_endian(width, 4) +
         little_endian(static_cast<uint32_t>(height), 4) + little_endian(1, 2) +
         little_endian(24, 2) + std::string(24, '\0');
}

// An OS/2 bitmap array's one element: its 14-byte header, then the bitmap.
std::string bitmap_array(const std::string& bitmap) {
  return "BA" + little_endian(14 + bitmap.size(), 4) + little_endian(0, 4) +
         little_endian(1024, 2) + little_endian(768, 2) + bitmap;
}

// A PSD whose one image resource claims more bytes than its section holds.
std::string psd_with_resource_past_its_section(uint32_t width, uint32_t height) {
  return "8BPS" + big_endian(1, 2) + std::string(6, '\0') + big_endian(3, 2) +
         big_endian(height, 4) + big_endian(width, 4) + big_endian(8, 2) + big_endian(3, 2) +
         big_endian(0, 4) + big_endian(12, 4) + "8BIM" + big_endian(1005, 2) + big_endian(0, 2) +
         big_endian(0x7FFFFFFF, 4);
}

// A JP2 whose header box is whole and whose next box runs far past the end of the file.
std::string jp2_with_box_past_the_end(uint32_t width, uint32_t height) {
  const std::string ihdr =
      big_endian(height, 4) + big_endian(width, 4) + big_endian(3, 2) + "\x07\x07\x00\x00"s;
  return box("jP  ", "\r\n\x87\n") + box("ftyp", "jp2 "s + big_endian(0, 4) + "jp2 ") +
         box("jp2h", box("ihdr", ihdr) + box("colr", "\x01\x00\x00"s + big_endian(16, 4))) +
         big_endian(0x7FFFFF00, 4) + "jp2c" + std::string(64, '\x55');
}

// A PNG whose image header is whole and whose next chunk claims far more bytes than follow.
std::string png_with_chunk_past_the_end(uint32_t width, uint32_t height) {
  return "\x89PNG\r\n\x1A\n"s + big_endian(13, 4) + "IHDR" + big_endian(width, 4) +
         big_endian(height, 4) + "\x08\x02\x00\x00\x00"s + big_endian(0, 4) +
         big_endian(0x7FFFFF00, 4) + "tEXt" + std::string(16, 'x');
}

// A JPEG whose Exif segment holds no TIFF, before the frame header exiv2 then never reaches.
std::string jpeg_with_damaged_exif(uint32_t width, uint32_t height) {
  return "\xFF\xD8"s + jpeg_segment(0xE0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s) +
         jpeg_segment(0xE1, "Exif\0\0XX*\0garbage!"s) + "\xFF\xFF"s +  // a fill byte
         jpeg_segment(0xC0, "\x08"s + big_endian(height, 2) + big_endian(width, 2) +
                                "\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00"s) +
         "\xFF\xD9";
}

// A WebP of the extended format whose Exif chunk claims far more bytes than follow.
std::string webp_with_chunk_past_the_end(uint32_t width, uint32_t height) {
  const std::string body = "WEBPVP8X" + little_endian(10, 4) + "\x08\0\0\0"s +
                           little_endian(width - 1, 3) + little_endian(height - 1, 3) + "EXIF" +
                           little_endian(0x7FFFFF00, 4) + "II*\0"s;
  return "RIFF" + little_endian(body.size(), 4) + body;
}

struct SizeCase {
  const char* name;
  const char* file;
  std::string bytes;
  int32_t width;
  int32_t height;
  bool exiftool_reads;
};

class HeaderSizeTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  TempDir scratch_;
};

TEST_P(HeaderSizeTest, SizeIsTheHeadersAndNothingElseIsFilled) {
  const SizeCase& c = GetParam();
  const std::string path = scratch_.file(c.file);
  write_file(path, c.bytes);
  ASSERT_TRUE(exiv2_refuses(path)) << "exiv2 reads it: the case shows nothing";

  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  auto expected = std::make_unique<Record>();
  memset(expected.get(), 0, sizeof *expected);
  strcpy(expected->szPath, path.c_str());
  expected->nWidth = c.width;
  expected->nHeight = c.height;
  EXPECT_EQ(reading.info->nWidth, c.width);
  EXPECT_EQ(reading.info->nHeight, c.height);
  EXPECT_EQ(memcmp(reading.info.get(), expected.get(), sizeof *expected), 0)
      << "something beyond the size was filled";
  if (c.exiftool_reads) {
    EXPECT_EQ(output_of("exiftool -s3 -ImageWidth -ImageHeight " + shell_quoted(path)),
              std::to_string(c.width) + "\n" + std::to_string(c.height) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HeaderSizeTest,
    ::testing::Values(
        SizeCase{"short_gif", "a.gif", short_gif(7, 5), 7, 5, true},
        SizeCase{"short_bitmap", "a.bmp", bitmap_header(58, 79), 58, 79, true},
        SizeCase{"short_bitmap_top_down", "a.bmp", bitmap_header(58, -79), 58, 79, true},
        // exiftool reads no bitmap array; its first bitmap's header says the size.
        SizeCase{"bitmap_array", "a.bmp", bitmap_array(bitmap_header(33, 21)), 33, 21, false},
        SizeCase{"psd_resource_past_its_section", "a.psd",
                 psd_with_resource_past_its_section(640, 480), 640, 480, true},
        SizeCase{"jp2_box_past_the_end", "a.jp2", jp2_with_box_past_the_end(64, 48), 64, 48, true},
        SizeCase{"png_chunk_past_the_end", "a.png", png_with_chunk_past_the_end(37, 23), 37, 23,
                 true},
        SizeCase{"jpeg_damaged_exif", "a.jpg", jpeg_with_damaged_exif(37, 23), 37, 23, true},
        SizeCase{"webp_chunk_past_the_end", "a.webp", webp_with_chunk_past_the_end(70000, 23),
                 70000, 23, true}),
    CaseName());

// Where the header says no size, the file stays unread, as exiv2 left it.
TEST(HeaderSizeTest, NoSizeIsNoReading) {
  TempDir scratch;
  const std::pair<const char*, std::string> cases[] = {
      {"cut.gif", "GIF89a\x07"},
      {"cut-after-its-size.gif", "GIF89a" + little_endian(7, 2) + little_endian(5, 2)},
      {"zero.gif", short_gif(0, 5)},
      {"array-of-an-icon.bmp", bitmap_array("CI" + bitmap_header(33, 21).substr(2))},
      {"array-cut.bmp", "BA" + little_endian(40, 4)},
      {"zero.psd", psd_with_resource_past_its_section(0, 480)},
      {"no-image-header.png",
       "\x89PNG\r\n\x1A\n"s + big_endian(13, 4) + "IHDX" + std::string(20, '\0')},
      // Image data before any frame header.
      {"no-frame.jpg", "\xFF\xD8"s + jpeg_segment(0xE1, "Exif\0\0XX"s) + jpeg_segment(0xDA, "")},
      {"cut-segment.jpg", "\xFF\xD8"s + jpeg_segment(0xE1, "Exif\0\0XX"s).substr(0, 5)},
      {"no-header-box.jp2",
       box("jP  ", "\r\n\x87\n") + box("ftyp", "jp2 ") + big_endian(0x7FFFFF00, 4) + "jp2c"},
  };
  for (const auto& [name, bytes] : cases) {
    write_file(scratch.file(name), bytes);
    EXPECT_EQ(media_info(scratch.file(name)).code, EINVAL) << name;
  }
}

// --- BigTIFF ----------------------------------------------------------------------------------

struct Tag {
  uint16_t tag;
  uint16_t type;
  std::vector<uint64_t> values;  // numbers, rationals as numerator and denominator
  std::string ascii = {};        // for type 2, without its NUL
};

constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kLong8 = 16;

// Writes a TIFF, classic or BigTIFF, of one directory and its Exif directory; BigTIFF's LONG8
// becomes LONG in the classic file.
class TiffWriter {
 public:
  TiffWriter(bool bigtiff, bool big_endian) : bigtiff_(bigtiff), big_endian_(big_endian) {}

  std::string file(const std::vector<Tag>& image, const std::vector<Tag>& exif) const {
    std::string out = big_endian_ ? "MM" : "II";
    out += bigtiff_ ? number(43, 2) + number(8, 2) + number(0, 2) + number(16, 8)
                    : number(42, 2) + number(8, 4);
    std::vector<Tag> first = image;
    first.push_back({34665, bigtiff_ ? kLong8 : kLong, {0}});
    const uint64_t exif_at = out.size() + directory(first, out.size()).size();
    first.back().values = {exif_at};
    out += directory(first, out.size());
    return out + directory(exif, exif_at);
  }

 private:
  std::string number(uint64_t value, int bytes) const {
    return big_endian_ ? big_endian(value, bytes) : little_endian(value, bytes);
  }

  std::string value_bytes(const Tag& tag) const {
    if (tag.type == kAscii) return tag.ascii + '\0';
    const int size = tag.type == kShort ? 2 : tag.type == kLong8 && bigtiff_ ? 8 : 4;
    std::string out;
    for (const uint64_t value : tag.values) out += number(value, size);
    return out;
  }

  std::string directory(const std::vector<Tag>& tags, uint64_t at) const {
    const size_t field = bigtiff_ ? 8 : 4;
    uint64_t values_at = at + (bigtiff_ ? 8 : 2) + tags.size() * (4 + 2 * field) + field;
    std::string out = number(tags.size(), bigtiff_ ? 8 : 2);
    std::string values;
    for (const Tag& tag : tags) {
      const std::string bytes = value_bytes(tag);
      const uint16_t type = tag.type == kLong8 && !bigtiff_ ? kLong : tag.type;
      const uint64_t count = tag.type == kRational ? tag.values.size() / 2
                             : tag.type == kAscii  ? bytes.size()
                                                   : tag.values.size();
      out += number(tag.tag, 2) + number(type, 2) + number(count, static_cast<int>(field));
      if (bytes.size() <= field) {
        out += bytes + std::string(field - bytes.size(), '\0');
      } else {
        out += number(values_at + values.size(), static_cast<int>(field));
        values += bytes;
        if (values.size() % 2 != 0) values += '\0';
      }
    }
    return out + number(0, static_cast<int>(field)) + values;
  }

  bool bigtiff_;
  bool big_endian_;
};

const std::vector<Tag> kImageTags = {
    {256, kShort, {64}},
    {257, kLong8, {48}},
    {271, kAscii, {}, "Canon"},
    {272, kAscii, {}, "EOS 5D"},
    {273, kLong8, {8}},  // StripOffsets: a place in the file, left out
    {306, kAscii, {}, "2020:01:02 03:04:05"},
    {33432, kAscii, {}, "Someone"},
};
const std::vector<Tag> kExifTags = {
    {33434, kRational, {1, 200}},
    {33437, kRational, {28, 10}},
    {34855, kShort, {400}},
    {36867, kAscii, {}, "2019:05:06 07:08:09"},
    {42016, kAscii, {}, "0123456789abcdef0123456789abcdef"},
};

class BigTiffTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir scratch_;
};

// BigTIFF's tags read as exiv2 reads them from a classic TIFF.
TEST_P(BigTiffTest, TagsReadAsTheSameTagsInAClassicTiff) {
  const bool big_endian = GetParam();
  const std::string bigtiff = scratch_.file("big.tif");
  const std::string classic = scratch_.file("classic.tif");
  write_file(bigtiff, TiffWriter(true, big_endian).file(kImageTags, kExifTags));
  write_file(classic, TiffWriter(false, big_endian).file(kImageTags, kExifTags));
  ASSERT_TRUE(exiv2_refuses(bigtiff));
  ASSERT_FALSE(exiv2_refuses(classic));

  const Reading ours = media_info(bigtiff);
  const Reading theirs = media_info(classic);
  ASSERT_EQ(ours.code, 0);
  ASSERT_EQ(theirs.code, 0);
  EXPECT_EQ(text(ours.info->szCameraMake), "Canon");
  EXPECT_EQ(text(ours.info->szCameraModel), "EOS 5D");
  EXPECT_EQ(text(ours.info->szExposureTime), "1/200");
  EXPECT_EQ(text(ours.info->szAperture), "f/2.8");
  EXPECT_EQ(ours.info->nISOSpeed, 400);
  EXPECT_EQ(text(ours.info->szTakenTime), "2019:05:06 07:08:09");
  EXPECT_EQ(ours.info->nWidth, 64);
  EXPECT_EQ(ours.info->nHeight, 48);
  EXPECT_EQ(text(ours.info->szIdentifier), "0123456789abcdef0123456789abcdef");
  strcpy(ours.info->szPath, classic.c_str());
  EXPECT_EQ(memcmp(ours.info.get(), theirs.info.get(), sizeof(Record)), 0)
      << "a field differs from the classic TIFF's";
  EXPECT_EQ(output_of("exiftool -s3 -Make -ISO -ImageWidth -ImageHeight " + shell_quoted(bigtiff)),
            "Canon\n400\n64\n48\n");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, BigTiffTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "motorola" : "intel"; });

// A damaged Exif directory costs only its own tags; a first directory outside the file, all.
TEST(BigTiffDamageTest, WhatCanBeReadIsRead) {
  TempDir scratch;
  std::string bytes = TiffWriter(true, false).file(kImageTags, kExifTags);
  const std::string path = scratch.file("exif-cut.tif");
  // The Exif directory follows the first one: an empty one is its count and its link, 16 bytes.
  const size_t exif_at = TiffWriter(true, false).file(kImageTags, {}).size() - 16;
  ASSERT_EQ(bytes.substr(exif_at, 8), little_endian(kExifTags.size(), 8));
  // Cut inside the Exif directory's count.
  write_file(path, bytes.substr(0, exif_at + 4));
  Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(text(reading.info->szCameraMake), "Canon");
  EXPECT_EQ(reading.info->nWidth, 64);
  EXPECT_EQ(reading.info->nISOSpeed, 0);

  std::string lost = bytes;
  lost.replace(8, 8, little_endian(1 << 30, 8));
  write_file(path, lost);
  EXPECT_EQ(media_info(path).code, EINVAL);
}

// --- Real files from other projects' tests (tests/data/SOURCES.tsv) -------------------------

struct RealCase {
  const char* name;
  const char* sample;
  int32_t width;
  int32_t height;
  const char* make;
  const char* model;
  int32_t iso;
  const char* exposure;
  const char* taken;
  const char* identifier = "";
};

class RealRefusedTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealRefusedTest, ReadsWhatExiftoolReads) {
  const RealCase& c = GetParam();
  const std::string path = sample_path(c.sample);
  ASSERT_TRUE(exiv2_refuses(path));
  const Reading reading = media_info(path);
  ASSERT_EQ(reading.code, 0);
  EXPECT_EQ(reading.info->nWidth, c.width);
  EXPECT_EQ(reading.info->nHeight, c.height);
  EXPECT_EQ(text(reading.info->szCameraMake), c.make);
  EXPECT_EQ(text(reading.info->szCameraModel), c.model);
  EXPECT_EQ(reading.info->nISOSpeed, c.iso);
  EXPECT_EQ(text(reading.info->szExposureTime), c.exposure);
  EXPECT_EQ(text(reading.info->szTakenTime), c.taken);
  EXPECT_EQ(text(reading.info->szIdentifier), c.identifier);
  EXPECT_EQ(output_of("exiftool -s3 -ImageWidth -ImageHeight " + shell_quoted(path)),
            std::to_string(c.width) + "\n" + std::to_string(c.height) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Samples, RealRefusedTest,
    ::testing::Values(
        RealCase{"bigtiff_motorola", "photo/mei__BigTIFFMotorola.tif", 64, 64, "", "", 0, "", ""},
        // Its tags in the boxes CMT1, CMT2 and CMT3 (the maker note's unique id), which exiv2
        // finds corrupt in this file.
        RealCase{"cr3", "photo/exiftool__CanonRaw.cr3", 6000, 4000, "Canon", "Canon EOS M50", 12800,
                 "1/80", "2018:02:21 12:08:56+00:00", "3b7f679f6bf5d5e1b60ca2b2f051a029"},
        RealCase{"jpeg_xl_codestream", "photo/exiftool__JXL.jxl", 200, 130, "", "", 0, "", ""}),
    CaseName());

}  // namespace
