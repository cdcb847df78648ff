/*
 * Numbers become raw byte strings by shifting and masking, and the length-prefixed boxes and
 * segments are built on the big-endian form.
 */
#include "bytes.h"

namespace test_support {

std::string little_endian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

std::string big_endian(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

std::string box(const std::string& type, const std::string& body) {
  return big_endian(8 + body.size(), 4) + type + body;
}

std::string jpeg_segment(uint8_t marker, const std::string& body) {
  // The marker's two bytes are not counted: a 54-byte body gives 56, written 00 38.
  return std::string("\xFF") + static_cast<char>(marker) + big_endian(2 + body.size(), 2) + body;
}

}  // namespace test_support
