/*
 * Builds shell commands for ffmpeg and exiv2 and runs them to create small media files. The song
 * and photo makers only return whether their tools succeeded; the folder maker calls both, stops
 * at the first failure and reports it to the running test.
 */
#include "made_media.h"

#include <gtest/gtest.h>

#include <tuple>

#include "run_program.h"
#include "test_files.h"

namespace {

// Without -nostdin ffmpeg could read the test's own input; -y overwrites an existing file instead
// of asking.
const std::string kFfmpeg = "ffmpeg -nostdin -loglevel error -y ";

// Names the file the calling test could not make.
bool made(bool done, const std::string& path) {
  if (!done) ADD_FAILURE() << "cannot make " << path;
  return done;
}

}  // namespace

bool make_song(const std::string& path, const Tags& tags) {
  std::string command = kFfmpeg + "-f lavfi -i sine=duration=1 ";
  for (const auto& [name, value] : tags)
    command += "-metadata " + shell_quoted(name + "=" + value) + " ";
  // The output path comes last because ffmpeg applies options to the file that follows them.
  return shell(command + shell_quoted(path));
}

bool make_photo(const std::string& path, const std::string& model, const std::string& iso,
                const std::string& taken) {
  // exiv2 edits the file in place, so it runs only once ffmpeg has written it. Each -Mset command
  // is quoted whole, since a model such as Canon EOS 5D contains spaces.
  return shell(kFfmpeg + "-f lavfi -i color=size=32x24:duration=1 -frames:v 1 " +
               shell_quoted(path)) &&
         shell("exiv2 " + shell_quoted("-Mset Exif.Image.Model " + model) + " " +
               shell_quoted("-Mset Exif.Photo.ISOSpeedRatings " + iso) + " " +
               shell_quoted("-Mset Exif.Photo.DateTimeOriginal " + taken) + " " +
               shell_quoted(path));
}

bool make_search_media(const std::string& folder, const std::vector<Song>& songs) {
  for (const Song& song : songs) {
    if (!made(make_song(folder + "/" + song.name, song.tags), song.name)) return false;
  }
  // An hour and a bit of a tiny picture at one frame a second.
  if (!made(shell(kFfmpeg + "-f lavfi -i color=size=16x16:rate=1:duration=3700 -c:v mpeg4 " +
                  shell_quoted(folder + "/long.mp4")),
            "long.mp4")) {
    return false;
  }
  for (const auto& [name, model, iso, date] :
       {std::tuple{"canon.jpg", "Canon EOS 5D", "800", "2021:06:01 10:00:00"},
        std::tuple{"fuji.jpg", "X-T3", "200", "2021:07:01 10:00:00"},
        std::tuple{"old.jpg", "Canon EOS 5D", "1600", "2019:06:01 10:00:00"}}) {
    if (!made(make_photo(folder + "/" + name, model, iso, date), name)) return false;
  }
  write_file(folder + "/broken.mp3", "not an mp3 at all");
  return true;
}
