// A process that defers libavformat: its files fail at once and are counted, nothing is loaded,
// and an explicit load ends the deferral. A program of its own, as the deferral holds only
// while no load was tried in the process.
#include <link.h>

#include <string>

#include "daxi_media_library.h"
#include "media_test_support.h"
#include "test_files.h"

namespace {

using media_test::media_info;
using media_test::run;
using media_test::shell_quoted;

bool avformat_loaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return std::string(info->dlpi_name).find("/libavformat.so") != std::string::npos ? 1
                                                                                                : 0;
             },
             nullptr) != 0;
}

TEST(DeferAvformat, FilesThatNeedItFailAtOnceUntilItIsLoaded) {
  TempDir dir;
  const std::string tone = "ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=1 ";
  const std::string tagged = dir.file("tagged.mp3");
  const std::string untagged = dir.file("untagged.mp3");
  const std::string video = dir.file("clip.mp4");
  run(tone + "-metadata title=Tagged " + shell_quoted(tagged));
  run(tone + "-map_metadata -1 -write_xing 0 -id3v2_version 0 " + shell_quoted(untagged));
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4 " +
      shell_quoted(video));

  daxi_index_defer_avformat();
  const auto tagged_reading = media_info(tagged);
  EXPECT_EQ(tagged_reading.code, 0);
  EXPECT_EQ(media_test::text(tagged_reading.info->szTitle), "Tagged");
  EXPECT_EQ(daxi_index_avformat_deferred(), 0u);
  for (const std::string& path : {untagged, video}) {
    EXPECT_EQ(media_info(path).code, ELIBACC) << path;
    EXPECT_EQ(daxi_index_avformat_deferred(), 1u) << path;
    EXPECT_EQ(daxi_index_avformat_deferred(), 0u) << path;
  }
  EXPECT_FALSE(avformat_loaded());

  ASSERT_EQ(daxi_index_load_avformat(), 1);
  const auto untagged_reading = media_info(untagged);
  EXPECT_EQ(untagged_reading.code, 0);
  EXPECT_EQ(untagged_reading.info->nSampleRate, 44100);
  const auto video_reading = media_info(video);
  EXPECT_EQ(video_reading.code, 0);
  EXPECT_EQ(video_reading.info->nWidth, 64);
  EXPECT_EQ(daxi_index_avformat_deferred(), 0u);
}

}  // namespace
