#include "record_text.h"

#include <cstring>

#include "utf8_text.h"

namespace daxi::media {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

void set_text(char* field, size_t room, std::string_view text) {
  if (room == 0) return;
  const std::string utf8 = valid_utf8(text.substr(0, text.find('\0')));
  size_t length = utf8.size() < room - 1 ? utf8.size() : room - 1;
  // Back off to the start of a character.
  while (length > 0 && length < utf8.size() &&
         (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
    --length;
  }
  memcpy(field, utf8.data(), length);
  field[length] = '\0';
}

}  // namespace daxi::media
