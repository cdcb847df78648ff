// The photo reader's exiv2 source against exiv2's own FileIo on the same files: each sequence of
// reads and seeks gives the same bytes, positions and flags, and exiv2 reads the same tags, or
// fails with the same error, through either.
#include "photo_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "damaged_photos.h"
#include "media_test_support.h"
#include "photo_tags.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using daxi::media::PhotoIo;
using media_test::run;
using media_test::shell_quoted;

using test_support::operator<<;

constexpr long kBlock = PhotoIo::kBlockSize;

// Pictures made once: a camera-sized JPEG several blocks long, tagged, and a PNG shorter than a
// block.
class PhotoIoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    const std::string large = files_->file("large.jpg");
    run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1600x1200 -frames:v 1 -q:v 2 " +
        shell_quoted(large));
    run("exiv2 -M'set Exif.Image.Make Ascii Maker' -M'set Xmp.dc.title LangAlt A title' " +
        shell_quoted(large));
    run("convert -size 64x48 xc:gray -strip " + shell_quoted(files_->file("small.png")));
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::string large() { return files_->file("large.jpg"); }
  static std::string small() { return files_->file("small.png"); }
  static const TempDir& files() { return *files_; }

 private:
  static TempDir* files_;
};

TempDir* PhotoIoTest::files_ = nullptr;

// --- Reads and seeks -------------------------------------------------------------------------

using Step = std::function<std::string(Exiv2::BasicIo&)>;

Step seek(long offset, Exiv2::BasicIo::Position from) {
  return [=](Exiv2::BasicIo& io) { return "seek " + std::to_string(io.seek(offset, from)); };
}

// The bytes as a sum and a count, so that a mismatch prints short.
Step read(long count) {
  return [=](Exiv2::BasicIo& io) {
    std::vector<Exiv2::byte> bytes(static_cast<size_t>(count));
    const long got = io.read(bytes.data(), count);
    uint64_t sum = 0;
    for (long i = 0; i < got; ++i) sum = sum * 31 + bytes[static_cast<size_t>(i)];
    return "read " + std::to_string(got) + " sum " + std::to_string(sum);
  };
}

Step getb() {
  return [](Exiv2::BasicIo& io) { return "getb " + std::to_string(io.getb()); };
}

// The read that hands back a buffer, which refuses a count larger than the file.
Step read_buffer(long more_than_file) {
  return [=](Exiv2::BasicIo& io) {
    try {
      const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()) + more_than_file);
      return "buffer " + std::to_string(buffer.size_);
    } catch (const Exiv2::AnyError& error) {
      return "buffer throws " + std::to_string(error.code());
    }
  };
}

Step reopen() {
  return [](Exiv2::BasicIo& io) { return "open " + std::to_string(io.open()); };
}

// What each step returned, with the position and the flags after it.
std::string trace(Exiv2::BasicIo& io, const std::vector<Step>& steps) {
  std::ostringstream out;
  out << "open " << io.open() << " size " << io.size() << "\n";
  for (const Step& step : steps) {
    out << step(io) << " tell " << io.tell() << " eof " << io.eof() << " error " << io.error()
        << "\n";
  }
  return out.str();
}

struct StepsCase {
  const char* name;
  std::vector<Step> steps;
};

class ReadsAndSeeksTest : public PhotoIoTest, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(ReadsAndSeeksTest, AsExiv2sFileIo) {
  for (const std::string& path : {large(), small()}) {
    Exiv2::FileIo theirs(path);
    PhotoIo ours(path);
    EXPECT_EQ(trace(ours, GetParam().steps), trace(theirs, GetParam().steps)) << path;
  }
}

const Exiv2::BasicIo::Position kBeg = Exiv2::BasicIo::beg;
const Exiv2::BasicIo::Position kCur = Exiv2::BasicIo::cur;
const Exiv2::BasicIo::Position kEnd = Exiv2::BasicIo::end;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsAndSeeksTest,
    ::testing::Values(
        StepsCase{"small_reads_from_the_start", {read(2), read(10), getb(), read(300)}},
        StepsCase{"across_a_block_boundary", {seek(kBlock - 3, kBeg), read(10), read(kBlock)}},
        StepsCase{"byte_by_byte_across_a_boundary",
                  {seek(2 * kBlock - 2, kBeg), getb(), getb(), getb(), getb()}},
        StepsCase{"larger_than_a_block_unaligned",
                  {seek(5, kBeg), read(2 * kBlock + 7), read(4), seek(-kBlock, kCur), read(9)}},
        StepsCase{"back_to_an_earlier_block",
                  {seek(3 * kBlock + 1, kBeg), read(8), seek(17, kBeg), read(8), seek(-4, kEnd),
                   read(4)}},
        StepsCase{"past_the_end", {seek(-5, kEnd), read(100), read(1), getb()}},
        StepsCase{"exactly_to_the_end", {seek(-5, kEnd), read(5), read(0), getb()}},
        StepsCase{"seek_past_the_end", {seek(10, kEnd), read(4), seek(-20, kCur), read(4)}},
        StepsCase{"seek_before_the_start",
                  {read(3), seek(-1, kBeg), seek(-10, kCur), read(2), seek(-5, kEnd), read(9),
                   seek(-1, kBeg)}},
        StepsCase{"buffer_larger_than_the_file", {read_buffer(1), read_buffer(-10), read(20)}},
        StepsCase{"opened_again_rewinds", {seek(-3, kEnd), read(10), reopen(), read(4)}}),
    CaseName());

// --- exiv2 on whole files --------------------------------------------------------------------

// Every tag exiv2 read, or the code of the error it threw.
std::string tags_read(Exiv2::BasicIo::AutoPtr io) {
  std::ostringstream out;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr) return "no image";
    image->readMetadata();
    out << "type " << image->imageType() << " " << image->pixelWidth() << "x"
        << image->pixelHeight() << " comment " << image->comment() << "\n";
    for (const auto& datum : image->exifData()) out << datum.key() << " " << datum.value() << "\n";
    for (const auto& datum : image->iptcData()) out << datum.key() << " " << datum.value() << "\n";
    for (const auto& datum : image->xmpData()) out << datum.key() << " " << datum.value() << "\n";
  } catch (const Exiv2::AnyError& error) {
    out << "error " << error.code();
  }
  return out.str();
}

// What exiv2 read through ours, expected the same as through its own.
std::string same_reading(const std::string& path) {
  const std::string theirs = tags_read(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(path)));
  std::string ours = tags_read(Exiv2::BasicIo::AutoPtr(new PhotoIo(path)));
  EXPECT_EQ(ours, theirs) << path;
  return ours;
}

// The first `size` bytes of a copy.
std::string cut(const TempDir& dir, const std::string& path, uintmax_t size) {
  std::string copy = dir.file(std::to_string(size) + "-" + fs::path(path).filename().string());
  fs::copy_file(path, copy);
  fs::resize_file(copy, size);
  return copy;
}

TEST_F(PhotoIoTest, TagsAreExiv2sOwnReading) {
  EXPECT_NE(same_reading(large()).find("Exif.Image.Make Maker"), std::string::npos);
  struct Converted {
    const char* extension;
    const char* read;  // a line exiv2 reads
  };
  // exiv2 0.27 reads no tags from the HEIF file exiftool writes, only the image's type and size.
  static constexpr Converted kConverted[] = {{"png", "Exif.Image.Make Maker"},
                                             {"tif", "Exif.Image.Make Maker"},
                                             {"webp", "Exif.Image.Make Maker"},
                                             {"heic", "1600x1200"}};
  for (const Converted& file : kConverted) {
    const std::string path = files().file(std::string("tagged.") + file.extension);
    run("convert " + shell_quoted(large()) + " " + shell_quoted(path));
    run("exiftool -q -overwrite_original -Make=Maker -Title=Title -Comment=Comment " +
        shell_quoted(path));
    EXPECT_NE(same_reading(path).find(file.read), std::string::npos) << path;
  }
}

// Cut in the Exif segment, in the image data, within the first block and to nothing: exiv2 fails
// or reads what is left, the same through either.
TEST_F(PhotoIoTest, TruncatedFilesFailAsBefore) {
  TempDir scratch;
  const uintmax_t size = fs::file_size(large());
  for (const uintmax_t length : {uintmax_t{0}, uintmax_t{3}, uintmax_t{40}, uintmax_t{kBlock},
                                 uintmax_t{kBlock + 1}, size / 2, size - 1}) {
    same_reading(cut(scratch, large(), length));
  }
  same_reading(cut(scratch, small(), fs::file_size(small()) - 20));
}

// The photo fuzzer's reproducers of exiv2's own bugs: each is its file's extension, a NUL, then
// the file.
TEST_F(PhotoIoTest, HostileFilesFailAsBefore) {
  TempDir scratch;
  for (const auto& entry : fs::directory_iterator(sample_path("fuzz-regressions/media_photo"))) {
    const std::string input = read_file(entry.path().string());
    const size_t nul = input.find('\0');
    ASSERT_NE(nul, std::string::npos) << entry.path();
    const std::string path =
        scratch.file(entry.path().stem().string() + "." + input.substr(0, nul));
    write_file(path, std::string_view(input).substr(nul + 1));
    same_reading(path);
  }
}

// Ours, with what both users hide from exiv2 hidden.
std::unique_ptr<PhotoIo> hidden_source(const std::string& path) {
  auto io = std::make_unique<PhotoIo>(path);
  EXPECT_EQ(io->open(), 0) << path;
  daxi::media::hide_from_exiv2(*io);
  return io;
}

// What exiv2 reads through a hidden source, expected the same as through its own, and the XMP
// packet it was given.
std::string hidden_reading(const std::string& path, std::string* packet = nullptr) {
  const std::string theirs = tags_read(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(path)));
  const std::string ours = tags_read(Exiv2::BasicIo::AutoPtr(hidden_source(path).release()));
  EXPECT_EQ(ours, theirs) << path;
  if (packet != nullptr) {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(hidden_source(path).release()));
    image->readMetadata();
    *packet = image->xmpData().xmpPacket();
  }
  return ours;
}

// A copy of `path` with `edit` applied to its bytes.
std::string edited(const TempDir& dir, const std::string& path, const std::string& name,
                   const std::function<std::string(std::string)>& edit) {
  const std::string copy = dir.file(name);
  write_file(copy, edit(read_file(path)));
  return copy;
}

// The padding of a JPEG's XMP packet is hidden: exiv2 is given the packet up to the end of its
// <x:xmpmeta> element and reads the same tags, and the segments after it all the same. A packet
// with anything else after the element is given whole.
TEST_F(PhotoIoTest, XmpPaddingIsHiddenAndTheTagsStayTheSame) {
  TempDir scratch;
  std::string packet;
  EXPECT_NE(hidden_reading(large(), &packet).find("Xmp.dc.title lang=\"x-default\" A title"),
            std::string::npos);
  EXPECT_EQ(packet.substr(packet.size() - 12), "</x:xmpmeta>");
  EXPECT_NE(packet.find("A title"), std::string::npos);

  // A comment and IPTC in segments exiv2 walks to after the XMP segment.
  const std::string more = scratch.file("more.jpg");
  fs::copy_file(large(), more);
  run("exiftool -q -overwrite_original -Comment=Comment -IPTC:Keywords=Word " + shell_quoted(more));
  const std::string read = hidden_reading(more, &packet);
  EXPECT_NE(read.find("comment Comment"), std::string::npos);
  EXPECT_NE(read.find("Iptc.Application2.Keywords Word"), std::string::npos);
  EXPECT_EQ(packet.substr(packet.size() - 12), "</x:xmpmeta>");

  // Two XMP segments: exiv2 reads the first alone, which loses its padding.
  constexpr std::string_view kName("http://ns.adobe.com/xap/1.0/\0", 29);
  const std::string two = edited(scratch, large(), "two.jpg", [&](std::string bytes) {
    const size_t at = bytes.find(kName) - 4;
    const size_t size =
        static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    std::string first = bytes.substr(at, size + 2);
    first.replace(first.find("A title"), 7, "B title");
    return bytes.insert(2, first);
  });
  EXPECT_NE(hidden_reading(two, &packet).find("B title"), std::string::npos);
  EXPECT_EQ(packet.substr(packet.size() - 12), "</x:xmpmeta>");

  // Stale bytes after the trailer: the packet as it stands, which exiv2 refuses.
  const std::string stale = edited(scratch, large(), "stale.jpg", [](const std::string& bytes) {
    return test_support::with_damaged_xmp(bytes, test_support::XmpDamage::kStaleBytesAfterTrailer);
  });
  hidden_reading(stale, &packet);
  EXPECT_NE(packet.find("x='1'/></rdf:Description>"), std::string::npos);

  // Cut within the packet and just after it.
  const size_t end = read_file(large()).find("</x:xmpmeta>");
  for (const uintmax_t length : {uintmax_t{end}, uintmax_t{end + 200}}) {
    hidden_reading(cut(scratch, large(), length));
  }
}

// With its maker note hidden, as the plug-in hides it, a camera's JPEG gives exiv2 the same tags
// but the note's own, of which it keeps the bytes alone.
TEST_F(PhotoIoTest, AHiddenMakerNoteKeepsTheOtherTags) {
  const std::string path = sample_path("photo/exif-samples__Canon_PowerShot_S40.jpg");
  const auto lines = [](const std::string& reading, bool maker_note) {
    std::vector<std::string> kept;
    std::istringstream in(reading);
    for (std::string line; std::getline(in, line);) {
      const bool of_note =
          line.rfind("Exif.Canon", 0) == 0 || line.rfind("Exif.MakerNote.", 0) == 0 ||
          line.rfind("Exif.Photo.MakerNote ", 0) == 0 || line.rfind("Exif.Photo.0x927d ", 0) == 0;
      if (of_note) {
        EXPECT_EQ(maker_note, line.rfind("Exif.Photo.0x927d ", 0) != 0) << line;
      } else {
        kept.push_back(line);
      }
    }
    return kept;
  };
  const std::string theirs = tags_read(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(path)));
  ASSERT_NE(theirs.find("Exif.CanonCs."), std::string::npos);
  auto io = std::make_unique<PhotoIo>(path);
  ASSERT_EQ(io->open(), 0);
  daxi::media::hide_from_exiv2(*io, true);
  const std::string ours = tags_read(Exiv2::BasicIo::AutoPtr(io.release()));
  EXPECT_EQ(ours.find("Exif.Canon"), std::string::npos);
  EXPECT_NE(ours.find("Exif.Photo.0x927d "), std::string::npos);
  EXPECT_EQ(lines(ours, false), lines(theirs, true));
}

TEST(PhotoIoOpenTest, AMissingFileDoesNotOpen) {
  TempDir scratch;
  PhotoIo io(scratch.file("missing.jpg"));
  EXPECT_NE(io.open(), 0);
  EXPECT_FALSE(io.isopen());
  EXPECT_THROW(Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new PhotoIo(scratch.file("x")))),
               Exiv2::AnyError);
}

}  // namespace
