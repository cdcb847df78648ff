// The kind of media a file's extension names, told exactly as the plug-in tells it.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "common/task.h"

namespace daxi::host {

// The extension the plug-in will see for the path, as the content-extraction library gives it.
std::string extension_of(const std::string& path, const Json::Value& config);

// "audio", "playlist", "photo", "video" or "other", as the media library's predicates answer.
const char* kind_of(const std::string& extension);

// A comma-separated list of kinds among audio, playlist, photo and video, appended to *kinds;
// false when one is none of them.
bool parse_kinds(const std::string& text, std::vector<std::string>* kinds);

// Has the media library read every file by the extension the configuration forces on all (if it
// does), the one the plug-in then maps it by; to be called in each process that calls GetMeta,
// before its first call.
void read_as_configured(const Json::Value& config);

// Whether the media library reads files of this extension with libavformat, as it tells.
Avformat avformat_use(const std::string& extension);

// Loads the media library's libavformat side here: workers forked afterwards share it instead of
// each loading it on its first such file. One that cannot be loaded fails each file that needs
// it, in the worker, with the reason.
void load_avformat();

// For a worker: the media library loads no libavformat here from now on (unless it is here
// already); a file that needs it fails at once instead, and avformat_deferred() says so after
// the call.
void defer_avformat();
// Whether a file read since the last ask needed libavformat and was not read with it.
bool avformat_deferred();

}  // namespace daxi::host
