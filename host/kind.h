// The kind of media a path names, told by its extension exactly as the plug-in tells it.
#pragma once

#include <json/value.h>

#include <string>

namespace daxi::host {

// "audio", "playlist", "photo", "video" or "other".
const char* kind_of(const std::string& path, const Json::Value& config);

}  // namespace daxi::host
