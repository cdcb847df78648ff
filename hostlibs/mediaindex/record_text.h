// Writing into the record's fixed rooms: texts always valid UTF-8, cut on a character boundary,
// always NUL-terminated; numbers only where they fit.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A bit rate as the record holds it: 0 when unknown or beyond its 32 bits.
inline uint32_t record_bit_rate(int64_t bits_per_second) {
  return bits_per_second > 0 && bits_per_second <= UINT32_MAX
             ? static_cast<uint32_t>(bits_per_second)
             : 0;
}

}  // namespace daxi::media
