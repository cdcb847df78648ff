// What exiv2 0.27 refuses or does not read in a photo's tags, for both of its users: the media
// library's photo reader and the plug-in's tag harvest, so that the two read the same tags.
#pragma once

#include <exiv2/exiv2.hpp>
#include <string>
#include <string_view>

#include "photo_io.h"

namespace daxi::media {

// Hides from exiv2 what neither user reads and exiv2 refuses a file for or labours over: a JPEG's
// or an ISO base media file's (HEIF, AVIF, CR3) ICC profiles, refused whole for a stated size that
// is wrong, a PNG's, which exiv2 inflates, and the blanks that pad a JPEG's XMP packet. exiv2
// reads the same tags. With `maker_note`, for a user that reads none of its tags, a JPEG's maker
// note too, which exiv2 would decode in full. With `xmp_packet`, for a user that reads its XMP
// itself, a JPEG's XMP segment too when it is the only one, whose packet, as exiv2 would have
// read it, goes to `xmp_packet`. The source must be open; it is left at its start.
void hide_from_exiv2(PhotoIo& io, bool maker_note = false, std::string* xmp_packet = nullptr);

struct GifTexts {
  std::string xmp;      // the packet of the "XMP DataXMP" application extension
  std::string comment;  // the first Comment Extension's bytes, as they stand
};

// A GIF's XMP packet and comment, which exiv2 0.27 does not read.
GifTexts gif_texts(Exiv2::BasicIo& io);

// The <x:xmpmeta> element of an XMP packet, which exiv2 refuses whole when the bytes around the
// element are damaged (stale bytes after its trailer, a trailer cut short); empty when it has none.
std::string_view xmpmeta_element(std::string_view packet);

// The image's XMP tags after readMetadata: exiv2's, else those of `unread_packet` (one exiv2 does
// not read, such as a GIF's), else those of the <x:xmpmeta> element of the packet exiv2 refused.
// A `hidden_packet` (hide_from_exiv2's) stands for the packet exiv2 would have read, and is read
// by read_xmp_fields when it can, else decoded by exiv2. `decoded` holds them when they are not
// exiv2's own.
const Exiv2::XmpData& xmp_tags(Exiv2::Image& image, const std::string& unread_packet,
                               Exiv2::XmpData& decoded, const std::string& hidden_packet = {});

}  // namespace daxi::media
