// Writing texts into the record's fixed rooms: always valid UTF-8, cut on a character boundary,
// always NUL-terminated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace daxi::media {

// Copies valid_utf8(text), without its control characters other than tab and newline (C0, DEL
// and C1: a tag's stray bytes, never text), into a room of `room` bytes: at most room - 1 bytes,
// never half a character, then a NUL.
void set_text(char* field, size_t room, std::string_view text);

template <size_t kRoom>
void set_text(char (&field)[kRoom], std::string_view text) {
  set_text(field, kRoom, text);
}

}  // namespace daxi::media
