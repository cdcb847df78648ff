// The built plug-in loaded as a daemon loads it (dlopen, dlsym of GetMeta, in this process, with
// the real host libraries) and called from 8 threads at once over files of every kind: each call
// must give exactly what a serial call over the same file gave. exiv2 decodes XMP through state
// the whole process shares, so photos with XMP read at once lost properties before their exiv2
// work was serialised.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parallel_calls.h"
#include "run_program.h"
#include "test_files.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPasses = 20;

// Each photo's XMP differs from the others' in its namespaces and values, as a library's photos
// from several editors do.
std::vector<std::string> xmp_commands(int i) {
  const std::string n = std::to_string(i);
  std::vector<std::string> commands = {
      "set Xmp.xmp.CreatorTool Editor " + n,
      "set Xmp.xmp.Rating " + std::to_string(i % 6),
      "set Xmp.xmp.Label Label" + n,
      "set Xmp.xmp.CreateDate 2021-03-0" + std::to_string(1 + i % 9) + "T10:20:30+02:00",
      "set Xmp.dc.title lang=x-default Title " + n,
      "set Xmp.dc.description lang=x-default Description " + n,
      "set Xmp.dc.subject XmpBag keyword" + n,
      "set Xmp.photoshop.Headline Headline " + n,
      "set Xmp.xmpRights.Marked True",
      "set Xmp.tiff.Make Make" + n,
  };
  if (i % 2 == 0) commands.push_back("set Xmp.lr.hierarchicalSubject XmpBag a|b" + n);
  if (i % 3 == 0) commands.push_back("set Xmp.Iptc4xmpCore.Location Place " + n);
  if (i % 4 == 0) {
    commands.push_back("reg own" + n + " http://ns.example.org/own/" + n + "/");
    commands.push_back("set Xmp.own" + n + ".field value " + n);
  }
  return commands;
}

void make(const std::string& command) { ASSERT_TRUE(shell(command)) << command; }

std::string exiv2_set(const std::vector<std::string>& commands, const std::string& path) {
  std::string line = "exiv2";
  for (const std::string& command : commands) line += " -M'" + command + "'";
  return line + " '" + path + "'";
}

class ParallelCalls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path() + "/";
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
    const std::string tags = " -metadata title='Song' -metadata artist=Singer -metadata album=LP ";
    const std::string tone = "-f lavfi -i sine=frequency=440:duration=1";
    // TagLib's readers, and libavformat's for what TagLib leaves open or does not read.
    for (const char* audio :
         {"tone.mp3", "tone.mp2", "tone.flac", "tone.ogg", "tone.m4a", "tone.opus", "tone.wav",
          "tone.aiff", "tone.wma", "tone.wv", "tone.mka", "tone.ac3"}) {
      make(ffmpeg + tone + tags + d + audio);
    }
    const std::string picture = "-f lavfi -i testsrc=size=96x64:rate=10:duration=1 ";
    make(ffmpeg + picture + tone + " -c:v mpeg4 -c:a aac -shortest" + tags + d + "clip.mp4");
    make(ffmpeg + picture + tone + " -c:v mpeg4 -c:a libvorbis -shortest" + tags + d + "clip.mkv");
    make(ffmpeg + picture + tone + " -c:v mpeg4 -c:a libmp3lame -shortest " + d + "clip.avi");
    make(ffmpeg + picture + tone + " -c:v mpeg2video -c:a mp2 -shortest " + d + "clip.mpg");
    make(ffmpeg + picture + tone + " -c:v mpeg2video -c:a ac3 -shortest" + tags + d + "clip.ts");
    make(ffmpeg + picture + tone + " -c:v flv -c:a libmp3lame -shortest" + tags + d + "clip.flv");
    make(ffmpeg + picture + tone + " -c:v libtheora -c:a libvorbis -shortest" + tags + d +
         "clip.ogv");
    dir_->write("list.m3u", "#EXTM3U\n#EXTINF:1,Singer - Song\ntone.mp3\n");
    dir_->write("list.m3u8", "#EXTM3U\n#EXTINF:1,S\xc3\xa4nger - Song\ntone.flac\n");
    dir_->write("list.wpl",
                "<?wpl version=\"1.0\"?><smil><head><title>Mix</title></head><body><seq>"
                "<media src=\"tone.wma\"/><media src=\"clip.mp4\"/></seq></body></smil>\n");

    make("convert -size 32x24 xc:gray " + d + "base.jpg");
    for (int i = 0; i < kXmpPhotos; ++i) {
      const std::string photo = d + "xmp" + std::to_string(i) + ".jpg";
      std::filesystem::copy_file(d + "base.jpg", photo);
      make(exiv2_set(xmp_commands(i), photo));
    }
    make("convert -size 32x24 xc:gray " + d + "xmp.png");
    make(exiv2_set(xmp_commands(kXmpPhotos), d + "xmp.png"));
    make("convert -size 32x24 xc:gray " + d + "xmp.tif");
    make(exiv2_set(xmp_commands(kXmpPhotos + 1), d + "xmp.tif"));
    make("convert -size 32x24 xc:gray " + d + "xmp.webp");
    make(exiv2_set(xmp_commands(kXmpPhotos + 2), d + "xmp.webp"));
    // exiv2 neither writes nor reads a GIF's XMP; the media library decodes the packet itself.
    make("convert -size 32x24 xc:gray " + d + "packet.gif");
    make(
        "exiftool -q -overwrite_original -XMP-xmp:CreatorTool='GIF Editor' -XMP-xmp:Label=Gif "
        "-XMP-dc:Title='GIF title' " +
        d + "packet.gif");

    // exiv2's CRW reader turns the capture time through localtime's one buffer of the process:
    // photos of different times read at once.
    for (int i = 1; i <= kCrwPhotos; ++i) {
      const std::string n = std::to_string(i);
      const std::string photo = d + "canon" + n + ".crw";
      std::filesystem::copy_file(sample_path("photo/exiftool__CanonRaw.crw"), photo);
      make("exiftool -q -overwrite_original '-DateTimeOriginal=200" + n + ":0" + n + ":1" + n +
           " 0" + n + ":2" + n + ":3" + n + "' " + photo);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_->path())) {
      paths_.push_back(entry.path().string());
    }
    for (const char* sample :
         {"audio/beets__full.mpc", "audio/taglib__test.it", "audio/mutagen__silence-44-s.eac3",
          "audio/androidx-media__sample_nb.amr", "photo/exif-samples__BlueSquare.jpg",
          "photo/exifr__Bush-dog.jpg", "photo/exiftool__CanonRaw.crw",
          "photo/mei__FujiFilm_FinePixS1Pro_2.jpg", "photo/exiv2__imagemagick.pgf",
          "playlist/clementine__test.m3u", "playlist/totem-pl-parser__BassDrive.pls",
          "playlist/quodlibet__non-compliant.xspf"}) {
      paths_.push_back(sample_path(sample));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    paths_.clear();
  }

  static constexpr int kXmpPhotos = 24;
  static constexpr int kCrwPhotos = 6;
  static TempDir* dir_;
  static std::vector<std::string> paths_;
};

TempDir* ParallelCalls::dir_ = nullptr;
std::vector<std::string> ParallelCalls::paths_;

TEST_F(ParallelCalls, EachCallGivesWhatASerialCallGives) {
  const auto get_meta = daxi_threads::load_get_meta(DAXI_PARSER_PLUGIN);
  std::vector<daxi_threads::Outcome> serial;
  for (const std::string& path : paths_) {
    serial.push_back(daxi_threads::call_once(get_meta, path));
    // Every file gives its kind's attributes, so a difference would show.
    EXPECT_EQ(serial.back().result, 1) << path << ": " << serial.back().describe();
    if (path.find("/xmp") != std::string::npos) {
      EXPECT_TRUE(serial.back().attributes.isMember("DAXIMDCreator")) << path;
      EXPECT_TRUE(serial.back().attributes.isMember("DAXIMDFSLabel")) << path;
    }
    if (path.find("/packet.gif") != std::string::npos) {
      EXPECT_EQ(serial.back().attributes["DAXIMDTitle"], "GIF title");
    }
  }
  for (int pass = 1; pass <= kPasses; ++pass) {
    const daxi_threads::PassReport report =
        daxi_threads::parallel_pass(get_meta, paths_, serial, kThreads);
    EXPECT_EQ(report.calls, static_cast<long>(paths_.size()));
    EXPECT_EQ(report.differing, 0) << "pass " << pass;
    for (const daxi_threads::Difference& difference : report.first) {
      ADD_FAILURE() << difference.path << "\n  serial:   " << difference.serial.describe()
                    << "\n  parallel: " << difference.parallel.describe();
    }
    if (report.differing != 0) break;
  }
}

}  // namespace
