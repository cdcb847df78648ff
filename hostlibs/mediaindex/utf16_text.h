// UTF-16 texts (Windows' XP tags, playlists saved as "Unicode") to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace daxi::media {

// Decodes UTF-16 in the given byte order; an unpaired surrogate becomes U+FFFD and an odd last
// byte is dropped. NULs are kept: set_text ends the text at the first one.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);

}  // namespace daxi::media
