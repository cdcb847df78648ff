// The kind of media a path names, told by its extension exactly as the plug-in tells it.
#pragma once

#include <json/value.h>

#include <string>

namespace daxi::host {

// "audio", "playlist", "photo", "video" or "other".
const char* kind_of(const std::string& path, const Json::Value& config);

// Loads the media library's libavformat side now if the file will need it: workers forked
// afterwards then share it instead of each loading it on its first such file.
void preload_reader(const std::string& path, const Json::Value& config);

}  // namespace daxi::host
