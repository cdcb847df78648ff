// Media files made at test time by ffmpeg and exiv2, for the program's and the service's searches.
#pragma once

#include <string>
#include <utility>
#include <vector>

using Tags = std::vector<std::pair<std::string, std::string>>;

// A second of a tone (its format by the path's extension) with these tags, by ffmpeg's
// -metadata names; true when ffmpeg succeeded.
bool make_song(const std::string& path, const Tags& tags);

// A small JPEG made by ffmpeg, its camera model, ISO speed and time taken ("YYYY:MM:DD HH:MM:SS")
// set by exiv2; true when both succeeded.
bool make_photo(const std::string& path, const std::string& model, const std::string& iso,
                const std::string& taken);

struct Song {
  std::string name;
  Tags tags;
};

// What the searches look for, made in `folder`: the songs; long.mp4, 3700 s of a tiny picture;
// canon.jpg (Canon EOS 5D, ISO 800, 2021-06-01), fuji.jpg (X-T3, ISO 200, 2021-07-01) and
// old.jpg (Canon EOS 5D, ISO 1600, 2019-06-01); and broken.mp3, which is no MP3. False, and the
// calling test fails naming the file, when a tool failed.
bool make_search_media(const std::string& folder, const std::vector<Song>& songs);
