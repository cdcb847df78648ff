// The media library's readers, one per kind of file. Each fills only the fields the file really
// has and returns 0, or an errno value (EINVAL for a file it cannot parse). What their libraries
// throw passes out of them: DAXIIDX_GetMediaInfo, their one caller, turns std::bad_alloc into
// ENOMEM and any other exception into EINVAL.
#pragma once

#include <string>

#include "daxi_media_index.h"
#include "formats.h"

namespace daxi::media {

// Each reads the file as of the format given, whatever its name says.
int read_audio(const std::string& path, const Format& format, __tag_DAXI_MEDIA_INFO& info);
// `demuxer`: the one the format names, nullptr to probe.
int read_video(const std::string& path, const char* demuxer, __tag_DAXI_MEDIA_INFO& info);
int read_photo(const std::string& path, __tag_DAXI_MEDIA_INFO& info);
int read_playlist(const std::string& path, const Format& format, __tag_DAXI_MEDIA_INFO& info);

}  // namespace daxi::media
