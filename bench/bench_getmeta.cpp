// Microbenchmarks of one GetMeta call per kind of file, with the real host libraries, loaded the
// way a host loads the plug-in. The files are made at start-up in a temporary folder with ffmpeg
// and exiv2, so the numbers need nothing from outside the build.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using GetMetaFunction = int (*)(Json::Value&, const std::string&, const Json::Value&);

// std::exit does not return to main, so the fs::remove_all there is skipped and the temporary
// folder keeps what was made so far.
[[noreturn]] void die(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "bench_getmeta: %s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

// The command goes through a shell, which is why the paths in it stand in single quotes. Any
// non-zero status ends the program; made only names the file in that message.
void run(const std::string& command, const fs::path& made) {
  if (std::system(command.c_str()) != 0) die(made.string(), "could not be made by: " + command);
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  if (!file) die(path.string(), "could not be written");
}

const std::string kTagArgs =
    " -metadata title='Bench title' -metadata artist='Sigur Rós' -metadata album='Takk'"
    " -metadata album_artist='Sigur Rós' -metadata genre=Ambient -metadata date=2005"
    " -metadata track=3/11 -metadata comment='bench file' ";

std::string ffmpeg(const std::string& inputs, const std::string& outputs, const fs::path& target) {
  // Order matters to ffmpeg: options apply to the next file named, so the tags must come after the
  // inputs and before the target.
  return "ffmpeg -nostdin -hide_banner -loglevel error -y " + inputs + kTagArgs + outputs + " '" +
         target.string() + "'";
}

// The Exif, IPTC and XMP of a typical camera photo with a caption and a few keywords.
std::string camera_tags() {
  // One exiv2 command a line. The keywords use add, since a second set would replace the first
  // instead of making a repeated entry.
  return "set Exif.Image.Make Ascii Canon\n"
         "set Exif.Image.Model Ascii \"Canon EOS 5D Mark IV\"\n"
         "set Exif.Image.ImageDescription Ascii \"Harbour at dawn\"\n"
         "set Exif.Photo.DateTimeOriginal Ascii \"2020:01:02 03:04:05\"\n"
         "set Exif.Photo.OffsetTimeOriginal Ascii \"+02:00\"\n"
         "set Exif.Photo.ExposureTime Rational 1/200\n"
         "set Exif.Photo.FNumber Rational 28/10\n"
         "set Exif.Photo.ISOSpeedRatings Short 400\n"
         "set Exif.Photo.FocalLength Rational 50/1\n"
         "set Iptc.Application2.ObjectName String Harbour\n"
         "set Iptc.Application2.Caption String \"Boats in the harbour\"\n"
         "add Iptc.Application2.Keywords String sea\n"
         "add Iptc.Application2.Keywords String boats\n"
         "set Xmp.dc.title LangAlt lang=x-default Harbour\n"
         "set Xmp.dc.subject XmpBag sea\n"
         "set Xmp.xmp.Rating XmpText 4\n";
}

// Two hundred more: keywords and people regions that feed attributes, and properties that do not.
std::string many_tags() {
  // reg must come before the Xmp.bench commands, which use the prefix it declares. The loops add
  // 60 keywords, 40 people and 100 bench fields, 200 in all.
  std::string cmds = camera_tags() + "reg bench http://ns.example.org/bench/1.0/\n";
  for (int i = 0; i < 60; ++i)
    cmds += "add Iptc.Application2.Keywords String kw" + std::to_string(i) + "\n";
  // The bag has to exist before its items are set. XMP counts array items from 1, hence the loop
  // from 1 to 40.
  cmds += "set Xmp.MP.RegionInfo/MPRI:Regions XmpText type=Bag\n";
  for (int i = 1; i <= 40; ++i) {
    cmds += "set Xmp.MP.RegionInfo/MPRI:Regions[" + std::to_string(i) +
            "]/MPReg:PersonDisplayName XmpText \"Person " + std::to_string(i) + "\"\n";
  }
  for (int i = 0; i < 100; ++i) {
    cmds += "set Xmp.bench.field" + std::to_string(i) + " XmpText \"value " + std::to_string(i) +
            "\"\n";
  }
  return cmds;
}

void make_photo(const fs::path& target, const std::string& tag_commands) {
  run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480"
      " -frames:v 1 '" +
          target.string() + "'",
      target);
  const fs::path cmds = target.string() + ".exiv2";
  write_text(cmds, tag_commands);
  run("exiv2 -m '" + cmds.string() + "' '" + target.string() + "'", target);
}

std::string playlist_text() {
  std::string text = "#EXTM3U\n#PLAYLIST:Bench mix\n";
  // Entries run from 120 to 169 seconds, 7225 in all. The songs they name are not made: only the
  // list itself is a sample.
  for (int i = 0; i < 50; ++i) {
    text += "#EXTINF:" + std::to_string(120 + i) + ",Artist - Song " + std::to_string(i) +
            "\nmusic/song" + std::to_string(i) + ".mp3\n";
  }
  return text;
}

struct Sample {
  std::string name;
  fs::path path;
};

std::vector<Sample> make_samples(const fs::path& dir) {
  // The order is relied on: the calls below and main pick samples by index, so a new one belongs
  // at the end.
  std::vector<Sample> samples = {{"photo", dir / "photo.jpg"},
                                 {"photo_200_tags", dir / "tags.jpg"},
                                 {"audio", dir / "audio.mp3"},
                                 {"video", dir / "video.mp4"},
                                 {"playlist", dir / "list.m3u8"}};
  make_photo(samples[0].path, camera_tags());
  make_photo(samples[1].path, many_tags());
  run(ffmpeg("-f lavfi -i sine=frequency=440:duration=3", "-c:a libmp3lame -b:a 192k",
             samples[2].path),
      samples[2].path);
  run(ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=3"
             " -f lavfi -i sine=frequency=440:duration=3",
             "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac", samples[3].path),
      samples[3].path);
  write_text(samples[4].path, playlist_text());
  return samples;
}

GetMetaFunction load_plugin(const char* file) {
  // RTLD_NOW resolves the symbols here, so a missing one fails at load and not inside a timed
  // call. The handle is not closed, which keeps the returned pointer valid until the process ends.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) die(file, dlerror());
  auto get_meta = reinterpret_cast<GetMetaFunction>(dlsym(handle, "GetMeta"));
  if (get_meta == nullptr) die(file, "has no GetMeta");
  return get_meta;
}

void bench_get_meta(benchmark::State& state, GetMetaFunction get_meta, const std::string& path) {
  const Json::Value config(Json::objectValue);
  size_t attributes = 0;
  for (auto _ : state) {
    // A fresh object for each call keeps the members of the last one out of the count; making and
    // freeing it is part of the time measured.
    Json::Value out(Json::objectValue);
    if (get_meta(out, path, config) != 1) {
      // SkipWithError does not leave the loop by itself, so the return must follow.
      state.SkipWithError(("GetMeta gave no attributes for " + path).c_str());
      return;
    }
    attributes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["attributes"] = static_cast<double>(attributes);
}

// What exiv2 alone costs to read and walk every tag: the floor under the plug-in's tag harvest.
void bench_exiv2_walk(benchmark::State& state, const std::string& path) {
  size_t tags = 0;
  for (auto _ : state) {
    auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(path)));
    image->readMetadata();
    // Reset for each pass, so the counter shows the tags of one walk and not the sum over all
    // iterations.
    tags = 0;
    // toString makes the text of each tag, which is part of the work timed; a tag with text adds
    // 1, an empty one 0.
    for (const auto& tag : image->exifData()) tags += tag.toString().size() > 0;
    for (const auto& tag : image->iptcData()) tags += tag.toString().size() > 0;
    for (const auto& tag : image->xmpData()) tags += tag.toString().size() > 0;
    benchmark::DoNotOptimize(tags);
  }
  state.counters["tags_with_text"] = static_cast<double>(tags);
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes its own flags out of argv, so anything left is an unknown argument and stops
  // the run before any sample is made.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  char dir_template[] = "/tmp/bench_getmeta.XXXXXX";
  // mkdtemp writes the final name over the X's, so the template must be a writable array, and dir
  // points into it.
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) die(dir_template, "no temporary folder");
  const std::vector<Sample> samples = make_samples(dir);
  const GetMetaFunction get_meta = load_plugin(DAXI_PLUGIN_FILE);

  for (const Sample& sample : samples) {
    benchmark::RegisterBenchmark(("GetMeta/" + sample.name).c_str(), bench_get_meta, get_meta,
                                 sample.path.string());
  }
  // Reads the same file as GetMeta/photo_200_tags, so the two times can be set side by side.
  benchmark::RegisterBenchmark("Exiv2Walk/photo_200_tags", bench_exiv2_walk,
                               samples[1].path.string());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dir);
  return 0;
}
