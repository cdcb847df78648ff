/*
 * Builds tags from the inside out: frames are joined into a body, which the tag function then
 * wraps in a header.
 */
#include "id3_tags.h"

#include "bytes.h"

namespace test_support {

std::string synchsafe(uint64_t value) {
  std::string out;
  // 200 is 1 * 128 + 72, so it gives 00 00 01 48; bits above the 28th are dropped.
  for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>(value >> shift & 0x7F);
  return out;
}

std::string id3v2_frame(int version, const std::string& id, const std::string& body) {
  const std::string size = version >= 4 ? synchsafe(body.size()) : big_endian(body.size(), 4);
  return id + size + std::string(2, '\0') + body;
}

std::string id3v2_tag(int version, const std::string& body, char flags) {
  return "ID3" + std::string(1, static_cast<char>(version)) + std::string(1, '\0') + flags +
         synchsafe(body.size()) + body;
}

}  // namespace test_support
