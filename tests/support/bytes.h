// Files written byte by byte: numbers in either byte order, and the boxes and segments that
// photo formats are made of.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// The low `bytes` bytes of the value, least significant first.
std::string little_endian(uint64_t value, int bytes);
// The low `bytes` bytes of the value, most significant first.
std::string big_endian(uint64_t value, int bytes);

// An ISO base media (HEIF, JP2, MP4) box: its 32-bit size, which counts itself, its type, then the
// body.
std::string box(const std::string& type, const std::string& body);
// A JPEG marker segment: FF, the marker, its 16-bit length, which counts itself, then the body.
std::string jpeg_segment(uint8_t marker, const std::string& body);

}  // namespace test_support
