// Photos damaged as real ones are, made from good ones: the damage that exiv2 refuses a whole
// file or a whole XMP packet for, while other readers keep the rest.
#pragma once

#include <string>

namespace test_support {

// A JPEG with an ICC profile segment after its start, whose profile states a size past the
// segment's end.
std::string with_bad_icc_profile_jpeg(const std::string& jpeg);

// An ISO base media file (HEIF) with a colour box whose ICC profile states the wrong size, after
// its other boxes.
std::string with_bad_icc_profile_heif(const std::string& heif);

// A PNG with an iCCP chunk after its header whose profile name runs to the chunk's end, with
// neither its NUL nor its compressed profile.
std::string with_bad_icc_profile_png(const std::string& png);

enum class XmpDamage {
  kStaleBytesAfterTrailer,  // an editor's leftovers after <?xpacket end='w'?>
  kTrailerCutShort,         // <?xpacket end=' and nothing more
};

// A JPEG whose XMP segment is damaged around the packet's body.
std::string with_damaged_xmp(const std::string& jpeg, XmpDamage damage);

}  // namespace test_support
