// The kind of media a file's extension names, told exactly as the plug-in tells it.
#pragma once

#include <json/value.h>

#include <string>

namespace daxi::host {

// The extension the plug-in will see for the path, as the content-extraction library gives it.
std::string extension_of(const std::string& path, const Json::Value& config);

// "audio", "playlist", "photo", "video" or "other".
const char* kind_of(const std::string& extension);

// Loads the media library's libavformat side now if a file of this extension will need it:
// workers forked afterwards then share it instead of each loading it on its first such file.
void preload_reader(const std::string& extension);

}  // namespace daxi::host
