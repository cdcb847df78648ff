#include "record_text.h"

#include <cstring>

#include "utf8_text.h"

namespace daxi::media {

namespace {

// Valid UTF-8 without control characters other than tab and newline.
std::string printable(std::string_view text) {
  std::string utf8 = valid_utf8(text);
  size_t kept = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
    if (c == 0xC2 && next >= 0x80 && next < 0xA0) {  // U+0080 to U+009F
      ++i;
      continue;
    }
    utf8[kept++] = utf8[i];
  }
  utf8.resize(kept);
  return utf8;
}

}  // namespace

void set_text(char* field, size_t room, std::string_view text) {
  if (room == 0) return;
  const std::string utf8 = printable(text.substr(0, text.find('\0')));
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
