// Interface of the content-extraction library libdaxicontentextract_int.so.6.
#pragma once

#include <json/value.h>

#include <string>

namespace DAXI {
namespace CONTENT_EXTRACT {

// The file's extension, in the form the media library's kind predicates accept.
std::string GetFileExtension(const std::string& path, const Json::Value& config);

// Parses a date-and-time text into seconds since the Unix epoch. Returns false, leaving *out
// unspecified, when the text names no time.
bool GetTimeFromString(long* out, const std::string& text);

}  // namespace CONTENT_EXTRACT
}  // namespace DAXI
