// ID3v2.4 tags with an extended header, written here byte by byte before an MP3 stream that ffmpeg
// made: TagLib 1.13 loses the frames in the tag's last extended-header-size bytes. Each case is
// checked against what ffprobe reads from the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "daxi_media_index.h"
#include "id3_tags.h"
#include "media_test_support.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;
using media_test::output_of;
using media_test::run;
using media_test::shell_quoted;
using media_test::text;
using test_support::id3v2_frame;
using test_support::id3v2_tag;
using test_support::operator<<;
using test_support::synchsafe;

// A text frame of ID3v2.4, in UTF-8.
std::string frame(const std::string& id, const std::string& value) {
  return id3v2_frame(4, id, "\x03" + value);
}

struct Id3Case {
  const char* name;
  std::string extended_header;  // its size (which counts itself), flag bytes and their data
  std::string padding;
  bool footer;
};

// Title, artist and track, the track written last as taggers do.
std::string tag(const Id3Case& c) {
  const std::string frames =
      frame("TIT2", "Título") + frame("TPE1", "Artist") + frame("TRCK", "7/12");
  const std::string body = c.extended_header + frames + c.padding;
  const char flags = static_cast<char>(0x40 | (c.footer ? 0x10 : 0));
  const std::string footer = "3DI\x04\x00"s + flags + synchsafe(body.size());
  return id3v2_tag(4, body, flags) + (c.footer ? footer : "");
}

class Id3ExtendedHeaderTest : public ::testing::TestWithParam<Id3Case> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    run("ffmpeg -loglevel error -f lavfi -i sine=duration=0.3 -map_metadata -1 -id3v2_version 0 "
        "-write_id3v1 0 -c:a libmp3lame " +
        shell_quoted(scratch_->file("stream.mp3")));
  }
  static void TearDownTestSuite() { delete scratch_; }
  static TempDir* scratch_;
};

TempDir* Id3ExtendedHeaderTest::scratch_ = nullptr;

TEST_P(Id3ExtendedHeaderTest, FramesAfterTheHeaderAreAllRead) {
  const std::string path = scratch_->file(std::string(GetParam().name) + ".mp3");
  write_file(path, tag(GetParam()) + read_file(scratch_->file("stream.mp3")));
  ASSERT_EQ(output_of("ffprobe -v error -show_entries format_tags=title,artist,track -of "
                      "default=nw=1:nk=1 " +
                      shell_quoted(path)),
            "Título\nArtist\n7/12\n");

  auto info = std::make_unique<__tag_DAXI_MEDIA_INFO>();
  memset(info.get(), 0, sizeof *info);
  ASSERT_EQ(DAXIIDX_GetMediaInfo(path.c_str(), info.get()), 0);
  EXPECT_EQ(text(info->szTitle), "Título");
  EXPECT_EQ(text(info->szArtist), "Artist");
  EXPECT_EQ(info->nTrack2, 7);
  EXPECT_GT(info->nSampleRate, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Id3ExtendedHeaderTest,
    ::testing::Values(
        // Six bytes, no flags: the track frame ends within them.
        Id3Case{"plain", synchsafe(6) + "\x01\x00"s, "", false},
        // A CRC: the artist's frame too.
        Id3Case{"crc", synchsafe(12) + "\x01\x20\x05"s + "\x01\x02\x03\x04\x05", "", false},
        Id3Case{"with_footer", synchsafe(6) + "\x01\x00"s, "", true},
        // Padding as long as the header: nothing was lost.
        Id3Case{"padded", synchsafe(6) + "\x01\x00"s, std::string(6, '\0'), false}),
    CaseName());

}  // namespace
