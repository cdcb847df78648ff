// ID3v2 tags written byte by byte, for the readers' edge cases that no tagger writes on demand.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// Four bytes of seven bits each, most significant first: the size of an ID3v2 tag, and of a frame
// from version 2.4 on.
std::string synchsafe(uint64_t value);

// A frame of ID3v2.`version`: its id, its body's size (synchsafe from version 2.4 on, plain
// before), no flags, then the body (a text frame's starts with its encoding byte).
std::string id3v2_frame(int version, const std::string& id, const std::string& body);

// A tag of ID3v2.`version`: its header with these flags and the body's size, then the body
// (frames, an extended header, padding).
std::string id3v2_tag(int version, const std::string& body, char flags = 0);

}  // namespace test_support
