// Date-and-time texts to seconds since the Unix epoch, for the content-extraction library's
// GetTimeFromString and for the media library, which keeps only capture times it will accept.
#pragma once

#include <string_view>

namespace daxi {

// False, leaving *out unspecified, when the text names no time (see time_text.cpp for the forms).
bool seconds_from_time_text(std::string_view text, long* out);

}  // namespace daxi
