/*
 * Turns UTF-16 bytes into UTF-8 unit by unit, joining each surrogate pair into one code point
 * before append_utf8 writes it.
 */
#include "utf16_text.h"

#include <cstdint>

#include "utf8_text.h"

namespace daxi::media {

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  constexpr uint32_t kReplacement = 0xFFFD;
  const auto unit = [&](size_t i) -> uint32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b1 << 8 | b0) : (b0 << 8 | b1);
  };
  const size_t units = bytes.size() / 2;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t low = unit(2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate with no low one after it is replaced alone; the next unit is still decoded
    // by itself.
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  return out;
}

}  // namespace daxi::media
