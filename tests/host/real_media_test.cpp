// daxi-extract with the real plug-in and host libraries, on media made at test time by ffmpeg,
// ImageMagick and exiv2, and the installed tree that cmake --install lays out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "run_program.h"
#include "test_files.h"

namespace {

const std::string kProgram = DAXI_EXTRACT;

class RealMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path() + "/media";
    std::filesystem::create_directories(d);
    const std::string quiet = "ffmpeg -nostdin -loglevel error -y ";
    ASSERT_TRUE(shell(quiet +
                      "-f lavfi -i sine=frequency=440:duration=2 -metadata title='Sine "
                      "Title' -metadata artist=Tester -metadata album='Album X' " +
                      d + "/tone.mp3"));
    ASSERT_TRUE(shell(quiet +
                      "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i "
                      "sine=duration=1 -c:v mpeg4 -c:a aac -shortest " +
                      d + "/clip.mp4"));
    ASSERT_TRUE(shell("convert -size 64x48 xc:red " + d + "/photo.jpg"));
    ASSERT_TRUE(
        shell("exiv2 -M'set Exif.Image.Make TestMake' -M'set Exif.Image.Model "
              "TestModel' " +
              d + "/photo.jpg"));
    dir_->write("media/list.m3u", "#EXTM3U\n#EXTINF:2,Sine Title\ntone.mp3\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::map<std::string, Json::Value> by_name(const std::string& out) {
    std::map<std::string, Json::Value> lines;
    for (const Json::Value& line : parse_lines(out)) {
      const std::string path = line["path"].asString();
      lines[path.substr(path.find_last_of('/') + 1)] = line;
    }
    return lines;
  }

  static TempDir* dir_;
};

TempDir* RealMedia::dir_ = nullptr;

TEST_F(RealMedia, EveryKindGivesItsAttributes) {
  const RunResult run = run_program(kProgram, {"-j", "2", dir_->path() + "/media"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  auto lines = by_name(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;

  const Json::Value& tone = lines["tone.mp3"]["attributes"];
  EXPECT_EQ(lines["tone.mp3"]["result"].asInt(), 1) << lines["tone.mp3"];
  EXPECT_EQ(tone["DAXIMDTitle"].asString(), "Sine Title");
  EXPECT_EQ(tone["DAXIMDAlbum"].asString(), "Album X");
  EXPECT_NEAR(tone["DAXIMDDurationSecond"].asDouble(), 2.0, 0.2);

  const Json::Value& clip = lines["clip.mp4"]["attributes"];
  EXPECT_EQ(lines["clip.mp4"]["result"].asInt(), 1) << lines["clip.mp4"];
  EXPECT_EQ(clip["DAXIMDResolutionWidthDPI"].asInt(), 160);
  EXPECT_EQ(clip["DAXIMDResolutionHeightDPI"].asInt(), 120);

  const Json::Value& photo = lines["photo.jpg"]["attributes"];
  EXPECT_EQ(lines["photo.jpg"]["result"].asInt(), 1) << lines["photo.jpg"];
  EXPECT_NE(photo["DAXIMDAcquisitionMake"].asString().find("TestMake"), std::string::npos) << photo;
  EXPECT_EQ(photo["DAXIMDResolutionWidthDPI"].asInt(), 64);

  // A playlist gets the audio mapping.
  EXPECT_EQ(lines["list.m3u"]["result"].asInt(), 1) << lines["list.m3u"];
  EXPECT_TRUE(lines["list.m3u"]["attributes"].isMember("DAXIMDAudioSampleRate"))
      << lines["list.m3u"];

  EXPECT_NE(run.err.find("by kind: audio: 1, photo: 1, playlist: 1, video: 1"), std::string::npos)
      << run.err;
}

// A media folder is outside input: run from inside one, the program must not load a library of
// that name lying there (an empty entry in a library search path means the current folder).
TEST_F(RealMedia, LibrariesInTheCurrentFolderAreNotLoaded) {
  const std::string media = dir_->path() + "/media";
  const std::vector<std::string> names = {
      "libc.so.6",       "libm.so.6",      "libstdc++.so.6", "libjsoncpp.so.25", "libsqlite3.so.0",
      "libseccomp.so.2", "libexiv2.so.27", "libtag.so.1",    "libavformat.so.59"};
  for (const std::string& name : names) dir_->write("media/" + name, "not a library");
  const RunResult run = run_program(
      "/bin/sh",
      {"-c", "cd \"$1\" && exec \"$2\" -j 2 --kind photo,audio,video .", "sh", media, kProgram});
  for (const std::string& name : names) std::filesystem::remove(media + "/" + name);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(by_name(run.out).size(), 3u) << run.out;
}

// An untagged MP3 after a photo: the program loads libavformat for it, and the libraries that
// come with it (libgcrypt's locked memory) must not speak on stderr, in the program or in the
// sandboxed worker that reads the file.
TEST_F(RealMedia, LibavformatLoadedInTheSandboxSaysNothing) {
  TempDir dir;
  ASSERT_TRUE(
      shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 "
            "-map_metadata -1 -write_xing 0 -id3v2_version 0 " +
            dir.path() + "/untagged.mp3"));
  std::filesystem::copy_file(dir_->path() + "/media/photo.jpg", dir.path() + "/a.jpg");
  const RunResult run = run_program(kProgram, {"-j", "1", "--quiet", dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(by_name(run.out).size(), 2u) << run.out;
}
// While libavformat loads for a video, the first worker reads the audio: a file TagLib finds
// lacking is read again where libavformat is, and the rows are those of a run that loaded it
// before any worker, the plug-in's log lines included.
TEST_F(RealMedia, AudioReadWhileLibavformatLoadsGivesTheRowsOfALoadedRun) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "--max-memory, which loads libavformat first, cannot work under AddressSanitizer";
#endif
  TempDir dir;
  ASSERT_TRUE(
      shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 "
            "-map_metadata -1 -write_xing 0 -id3v2_version 0 " +
            dir.file("untagged.mp3")));
  const std::string media = dir_->path() + "/media";
  const std::string paths = media + "/tone.mp3\n" + dir.file("untagged.mp3") + "\n" + media +
                            "/clip.mp4\n" + media + "/photo.jpg\n" + dir.file("untagged.mp3") +
                            "\n";
  const RunResult loaded_first =
      run_program(kProgram, {"-j", "1", "--max-memory", "4096", "--stdin"}, paths);
  EXPECT_EQ(loaded_first.status, 0) << loaded_first.err;
  EXPECT_EQ(parse_lines(loaded_first.out).size(), 5u) << loaded_first.out;
  EXPECT_NE(loaded_first.out.find("\"DAXIMDDurationSecond\""), std::string::npos);
  for (const char* jobs : {"1", "2"}) {
    const RunResult run = run_program(kProgram, {"-j", jobs, "--stdin"}, paths);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, loaded_first.out) << "-j " << jobs;
  }
}

// A --max-memory too small for the plug-in's libraries is named as such, with the smallest value
// that works; and that value does work, for a file of every kind.
TEST_F(RealMedia, TooSmallMemoryLimitSaysTheSmallestThatWorks) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "--max-memory cannot work under AddressSanitizer";
#endif
  const std::string media = dir_->path() + "/media";
  const RunResult small = run_program(kProgram, {"--max-memory", "64", media});
  EXPECT_EQ(small.status, 2) << small.err;
  const std::regex said(
      "--max-memory 64 is too small to load the plug-in and its libraries, which take [0-9]+ MiB "
      "of address space; give at least ([0-9]+), room for a call included\n");
  std::smatch at;
  ASSERT_TRUE(std::regex_search(small.err, at, said)) << small.err;
  const std::string smallest = at[1];

  const RunResult enough = run_program(kProgram, {"--max-memory", smallest, "-j", "2", media});
  EXPECT_EQ(enough.status, 0) << enough.err;
  const auto lines = by_name(enough.out);
  ASSERT_EQ(lines.size(), 4u) << enough.out;
  for (const auto& [name, line] : lines) EXPECT_EQ(line["result"].asInt(), 1) << line;

  // Audio alone, one file of it needing libavformat: the smallest figure for it holds too, the
  // worker loading libavformat itself within the limit (a worker forked after the program loaded
  // it would need more room).
  TempDir audio;
  ASSERT_TRUE(
      shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 "
            "-map_metadata -1 -write_xing 0 -id3v2_version 0 " +
            audio.file("untagged.mp3")));
  std::filesystem::copy_file(media + "/tone.mp3", audio.file("tone.mp3"));
  const RunResult audio_small = run_program(kProgram, {"--max-memory", "64", audio.path()});
  ASSERT_TRUE(std::regex_search(audio_small.err, at, said)) << audio_small.err;
  const std::string audio_smallest = at[1];
  const RunResult alone =
      run_program(kProgram, {"--max-memory", audio_smallest, "-j", "1", audio.path()});
  EXPECT_EQ(alone.status, 0) << alone.err;
  const auto audio_lines = by_name(alone.out);
  ASSERT_EQ(audio_lines.size(), 2u) << alone.out;
  for (const auto& [name, line] : audio_lines) EXPECT_EQ(line["result"].asInt(), 1) << line;
}

// A file the plug-in fails on is its result 0 with its one error line: a file the media library
// cannot read fails the fetch and keeps no attribute, and fails the run; a readable file of no
// known kind keeps the three common ones, and is only reported.
TEST_F(RealMedia, PluginFailuresKeepTheirLine) {
  struct Case {
    const char* name;
    const char* content;
    const char* message;
    std::vector<std::string> attributes;
    const char* reason;
    int status;
  };
  const Case kCases[] = {
      {"junk.mp3", "not audio at all", "DAXIIDX_GetMediaInfo failed, path=", {}, "corrupt", 1},
      {"notes.txt",
       "just words",
       "GetFieldsNeeded failed, path=",
       {"DAXIMDAlbum", "DAXIMDIdentifier", "DAXIMDTitle"},
       "unsupported",
       0},
  };
  for (const Case& c : kCases) {
    const std::string path = dir_->write(c.name, c.content);
    const RunResult run = run_program(kProgram, {"--quiet", path});
    EXPECT_EQ(run.status, c.status) << c.name;
    const auto lines = parse_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["result"].asInt(), 0) << lines[0];
    EXPECT_EQ(lines[0]["reason"].asString(), c.reason) << lines[0];
    EXPECT_EQ(lines[0]["attributes"].getMemberNames(), c.attributes) << lines[0];
    ASSERT_EQ(lines[0]["log"].size(), 1u) << lines[0];
    EXPECT_NE(lines[0]["log"][0].asString().find(c.message + path), std::string::npos) << lines[0];
  }
}

// The configuration's extension decides both the format the media library reads a file as and
// the mapping the plug-in gives it: a file of another format fails its fetch with its line, as a
// misnamed file does, and a file without an extension of its own is read. Each case was once read
// by its name and mapped by the forced kind: an exception, or a success with every field empty.
TEST_F(RealMedia, ForcedExtensionIsReadAndMappedAlike) {
  struct Case {
    const char* file;
    const char* extension;
    const char* reason;  // "" for result 1
    const char* key;     // of result 1: an attribute only a reading of the file fills
    const char* value;
  };
  std::filesystem::copy_file(dir_->path() + "/media/tone.mp3", dir_->path() + "/tone",
                             std::filesystem::copy_options::overwrite_existing);
  const Case kCases[] = {
      {"media/tone.mp3", "jpg", "corrupt", "", ""},
      {"media/photo.jpg", "mp3", "corrupt", "", ""},
      {"media/clip.mp4", "jpeg", "corrupt", "", ""},
      {"tone", "MP3", "", "DAXIMDTitle", "Sine Title"},
      {"media/photo.jpg", "tif", "", "DAXIMDAcquisitionMake", "TestMake"},
  };
  for (const Case& c : kCases) {
    const std::string path = dir_->path() + "/" + c.file;
    const std::string config =
        dir_->write("forced.json", std::string("{\"extension\": \"") + c.extension + "\"}");
    const RunResult run = run_program(kProgram, {"--quiet", "--config", config, path});
    const auto lines = parse_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << c.file << " as " << c.extension << ": " << run.out << run.err;
    const Json::Value& line = lines[0];
    EXPECT_EQ(line["reason"].asString(), c.reason) << c.file << " as " << c.extension << line;
    if (*c.reason != '\0') {
      EXPECT_EQ(run.status, 1) << line;
      ASSERT_EQ(line["log"].size(), 1u) << line;
      EXPECT_NE(line["log"][0].asString().find("DAXIIDX_GetMediaInfo failed, path=" + path),
                std::string::npos)
          << line;
    } else {
      EXPECT_EQ(run.status, 0) << line;
      EXPECT_EQ(line["result"].asInt(), 1) << line;
      EXPECT_NE(line["attributes"][c.key].asString().find(c.value), std::string::npos) << line;
    }
  }
}

struct ReferenceRow {
  std::string kinds;
  std::string type;
  std::string unit;
  std::string source;
};

// --list-attributes, by key; its columns are parted by two blanks or more.
std::map<std::string, ReferenceRow> attribute_reference() {
  const RunResult run = run_program(kProgram, {"--list-attributes"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, ReferenceRow> rows;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);  // the header
  const std::regex columns("(\\S+)  +(.+?)  +(\\S+)  +(.+?)  +(.+)");
  while (std::getline(lines, line)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, columns)) << line;
    rows[m[1]] = {m[2], m[3], m[4], m[5]};
  }
  return rows;
}

bool has_type(const Json::Value& value, const std::string& type) {
  if (type == "string") return value.isString();
  // What the reader saw in the text: digits alone, or a fraction or exponent.
  if (type == "integer") return value.type() == Json::intValue || value.type() == Json::uintValue;
  if (type == "number") return value.type() == Json::realValue;
  return false;
}

// The reference tells the truth about real output: each key the plug-in wrote is listed for that
// kind with its JSON type; for the kinds without embedded tags, nothing listed is missing.
TEST_F(RealMedia, AttributeReferenceMatchesTheOutput) {
  const auto reference = attribute_reference();
  ASSERT_GT(reference.size(), 20u);
  const RunResult run = run_program(kProgram, {"--quiet", dir_->path() + "/media"});
  const std::map<std::string, std::string> kinds = {{"tone.mp3", "audio"},
                                                    {"clip.mp4", "video"},
                                                    {"photo.jpg", "photo"},
                                                    {"list.m3u", "playlist"}};
  for (const auto& [name, line] : by_name(run.out)) {
    const std::string& kind = kinds.at(name);
    std::set<std::string> written;
    for (const std::string& key : line["attributes"].getMemberNames()) {
      written.insert(key);
      const auto row = reference.find(key);
      ASSERT_NE(row, reference.end()) << key << " of " << name;
      const std::string& listed = row->second.kinds;
      EXPECT_TRUE(listed == "all" ||
                  (" " + listed + " ").find(" " + kind + " ") != std::string::npos)
          << key << " of " << name << ": " << listed;
      EXPECT_TRUE(has_type(line["attributes"][key], row->second.type))
          << key << " of " << name << ": " << line["attributes"][key];
    }
    if (kind == "photo") continue;
    for (const auto& [key, row] : reference) {
      if (row.kinds == "all" ||
          (" " + row.kinds + " ").find(" " + kind + " ") != std::string::npos) {
        EXPECT_EQ(written.count(key), 1u) << key << " missing for " << name;
      }
    }
  }
}

// docs/attributes.md holds the same table as --list-attributes, row for row and in its order.
TEST(AttributeReference, PageInTheRepositoryAgrees) {
  std::ifstream page(SOURCE_DIR "/docs/attributes.md");
  ASSERT_TRUE(page) << "no docs/attributes.md";
  std::map<std::string, ReferenceRow> rows;
  std::vector<std::string> page_keys;
  const std::regex row("\\| `(\\w+)` \\| (.+?) \\| (.+?) \\| (.+?) \\| (.+) \\|");
  for (std::string line; std::getline(page, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    rows[m[1]] = {m[2], m[3], m[4], m[5]};
    page_keys.push_back(m[1]);
  }
  const auto reference = attribute_reference();
  ASSERT_EQ(rows.size(), reference.size());
  std::vector<std::string> listed_keys;
  std::istringstream listed(run_program(kProgram, {"--list-attributes"}).out);
  std::string line;
  std::getline(listed, line);  // the header
  while (std::getline(listed, line)) listed_keys.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(page_keys, listed_keys);
  for (const auto& [key, want] : reference) {
    const auto got = rows.find(key);
    ASSERT_NE(got, rows.end()) << key;
    EXPECT_EQ(got->second.kinds, want.kinds) << key;
    EXPECT_EQ(got->second.type, want.type) << key;
    EXPECT_EQ(got->second.unit, want.unit) << key;
    EXPECT_EQ(got->second.source, want.source) << key;
  }
}

// --version names the program, the plug-in with the build id the linker gave it, and the
// libraries, as their own tools report them.
TEST(Version, NamesTheProgramThePluginAndTheLibraries) {
  const RunResult run = run_program(kProgram, {"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("daxi-extract ", 0), 0u) << run.out;
  std::smatch plugin;
  ASSERT_TRUE(
      std::regex_search(run.out, plugin, std::regex("plug-in: (\\S+), build id ([0-9a-f]+)\n")))
      << run.out;
  TempDir notes;
  ASSERT_TRUE(shell("readelf -n '" + plugin[1].str() + "' > '" + notes.path() + "/notes'"));
  std::ifstream notes_file(notes.path() + "/notes");
  const std::string readelf((std::istreambuf_iterator<char>(notes_file)), {});
  EXPECT_NE(readelf.find("Build ID: " + plugin[2].str()), std::string::npos) << readelf;
  ASSERT_TRUE(shell("exiv2 --version | head -1 > '" + notes.path() + "/exiv2'"));
  std::ifstream exiv2_file(notes.path() + "/exiv2");
  std::string exiv2;
  std::getline(exiv2_file, exiv2);
  EXPECT_NE(run.out.find(exiv2 + "\n"), std::string::npos) << exiv2 << "\n" << run.out;
  for (const char* library : {"\nTagLib 1.", "\nlibavformat ", "(FFmpeg ", "\njsoncpp 1."}) {
    EXPECT_NE(run.out.find(library), std::string::npos) << library;
  }
}

// cmake --install gives a program that finds its plug-in and libraries by itself.
TEST_F(RealMedia, InstalledProgramFindsThePlugin) {
  TempDir prefix;
  ASSERT_TRUE(shell("cmake --install '" BUILD_DIR "' --prefix '" + prefix.path() + "' >/dev/null"));
  const std::string installed = prefix.path() + "/bin/daxi-extract";
  const RunResult run = run_program(installed, {"--quiet", dir_->path() + "/media/tone.mp3"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["attributes"]["DAXIMDTitle"].asString(), "Sine Title") << lines[0];
  EXPECT_TRUE(std::filesystem::exists(prefix.path() + "/share/man/man1/daxi-extract.1"));
  // The plug-in by its real path, not "bin/../lib/daxi".
  const RunResult version = run_program(installed, {"--version"});
  const std::string plugin =
      std::filesystem::canonical(prefix.path() + "/lib/daxi/daxiidx_parser.so").string();
  EXPECT_NE(version.out.find("\nplug-in: " + plugin + ", build id "), std::string::npos)
      << version.out;
}

}  // namespace
