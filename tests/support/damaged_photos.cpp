/*
 * Makes broken photos by splicing bytes into good ones or cutting bytes out. The three ICC
 * functions insert or append one malformed piece and leave the original bytes as they were. The
 * XMP one edits inside an existing segment, so it must also rewrite that segment's length.
 */
#include "damaged_photos.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "bytes.h"

namespace test_support {

std::string with_bad_icc_profile_jpeg(const std::string& jpeg) {
  // States 16777215 bytes but holds 44: these four and forty of filler.
  const std::string profile = big_endian(0xFFFFFF, 4) + std::string(40, 'p');
  // The name, this chunk's number and the number of chunks, then the profile.
  const std::string body = std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  return jpeg.substr(0, 2) + jpeg_segment(0xE2, body) + jpeg.substr(2);
}

std::string with_bad_icc_profile_heif(const std::string& heif) {
  const std::string profile = big_endian(9999, 4) + std::string(40, 'p');
  return heif + box("colr", "prof" + profile);
}

std::string with_bad_icc_profile_png(const std::string& png) {
  constexpr size_t kHeaderEnd = 8 + 25;  // the signature and the IHDR chunk
  // The type and the data together; a PNG chunk's length counts only the data, so 11 - 4 = 7 is
  // written.
  const std::string body = "iCCPprofile";
  // The CRC is left at zero: exiv2 does not check it.
  const std::string chunk =
      big_endian(static_cast<uint32_t>(body.size() - 4), 4) + body + big_endian(0, 4);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  return png.substr(0, kHeaderEnd) + chunk + png.substr(kHeaderEnd);
}

std::string with_damaged_xmp(const std::string& jpeg, XmpDamage damage) {
  constexpr std::string_view kXmpName("http://ns.adobe.com/xap/1.0/\0", 29);
  constexpr std::string_view kTrailer = "<?xpacket end=";
  const size_t name = jpeg.find(kXmpName);
  // When the name is missing, this search starts at npos and finds nothing either.
  const size_t trailer = jpeg.find(kTrailer, name);
  if (name == std::string::npos || trailer == std::string::npos) {
    ADD_FAILURE() << "no XMP packet to damage";
    return jpeg;
  }
  // The two length bytes sit just before the name, and the length counts them, so the segment ends
  // at length_at + length.
  const size_t length_at = name - 2;
  const size_t length = static_cast<unsigned char>(jpeg[length_at]) << 8 |
                        static_cast<unsigned char>(jpeg[length_at + 1]);
  const size_t segment_end = length_at + length;
  const size_t trailer_end = jpeg.find("?>", trailer) + 2;
  std::string damaged = jpeg;
  if (damage == XmpDamage::kStaleBytesAfterTrailer) {
    damaged.insert(segment_end, "x='1'/></rdf:Description>");
  } else {
    // Keeps the opening quote: of the 19 characters in <?xpacket end='w'?>, 14 + 1 stay and 4 go.
    damaged.erase(trailer + kTrailer.size() + 1, trailer_end - trailer - kTrailer.size() - 1);
  }
  // A length of 1000 becomes 1025 with the 25 leftover bytes, or 996 with four cut, so later
  // segments are still found.
  const size_t new_length = length + damaged.size() - jpeg.size();
  damaged.replace(length_at, 2, big_endian(new_length, 2));
  return damaged;
}

}  // namespace test_support
