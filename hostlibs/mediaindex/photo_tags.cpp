#include "photo_tags.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "xmp_fields.h"

namespace daxi::media {

namespace {

uint64_t big_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// No photo has more segments or boxes than these before its pictures.
constexpr int kMaxSegments = 4096;
constexpr int kMaxBoxes = 4096;
// Bytes between a JPEG's segments are a writer's fault; more than this is no JPEG's.
constexpr long kMaxPadding = 1 << 20;

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an XMP packet's <x:xmpmeta> element ends when all that follows it is blanks, the packet's
// trailer and blanks, as in a whole packet; npos otherwise. Read from the end: the blanks are most
// of the packet.
size_t end_before_padding(std::string_view packet) {
  constexpr std::string_view kEnd = "</x:xmpmeta>", kTrailer = "<?xpacket end=";
  constexpr size_t kTrailerSize = kTrailer.size() + 5;  // then 'w'?> or "r"?>
  const auto blanks_before = [&](size_t at) {
    while (at > 0 && is_xml_blank(packet[at - 1])) --at;
    return at;
  };
  const size_t trailer_end = blanks_before(packet.size());
  if (trailer_end < kEnd.size() + kTrailerSize) return std::string_view::npos;
  const std::string_view trailer = packet.substr(trailer_end - kTrailerSize, kTrailerSize);
  const char quote = trailer[kTrailer.size()];
  const char access = trailer[kTrailer.size() + 1];
  if (trailer.substr(0, kTrailer.size()) != kTrailer || (quote != '\'' && quote != '"') ||
      (access != 'r' && access != 'w') || trailer[kTrailer.size() + 2] != quote ||
      trailer.substr(kTrailer.size() + 3) != "?>") {
    return std::string_view::npos;
  }
  const size_t end = blanks_before(trailer_end - kTrailerSize);
  if (end < kEnd.size() || packet.substr(end - kEnd.size(), kEnd.size()) != kEnd) {
    return std::string_view::npos;
  }
  return end;
}

// Writers pad an XMP packet with kilobytes of blanks for edits in place, which exiv2's XML parsers
// read twice (its check, then the toolkit's parse) for no tag. When the packet holds nothing after
// its <x:xmpmeta> element but that padding and its trailer, the segment is shown to exiv2 ending
// with the element, and the rest as an APP15 segment, which it skips; exiv2 decodes the same tags
// from the element alone. `start` is where the segment's size is stated.
// Returns the packet as exiv2 then reads it; false when the segment is cut short by the file's end.
bool cut_xmp_padding(PhotoIo& io, long start, long size, std::string& shown) {
  constexpr long kHeader = 2 + 29;  // the size, then the packet's name
  std::string packet =
      bytes_at(io, static_cast<uint64_t>(start + kHeader), static_cast<uint64_t>(size - kHeader));
  if (static_cast<long>(packet.size()) != size - kHeader) return false;
  const size_t end = end_before_padding(packet);
  if (end == std::string_view::npos) {
    shown = std::move(packet);
    return true;
  }
  packet.resize(end);
  shown = std::move(packet);
  const long cut = kHeader + static_cast<long>(end);
  const long rest = size - cut - 2;  // after the APP15 marker
  const auto put_size = [&](long at, long value) {
    io.overlay(at, static_cast<Exiv2::byte>(value >> 8));
    io.overlay(at + 1, static_cast<Exiv2::byte>(value & 0xFF));
  };
  put_size(start, cut);
  io.overlay(start + cut, 0xFF);
  io.overlay(start + cut + 1, 0xEF);
  put_size(start + cut + 2, rest);
  return true;
}

// The maker note entries of the Exif IFD of the TIFF structure at `tiff`, `size` bytes long,
// renamed to a tag exiv2 does not know: it keeps their bytes as they are, undecoded.
void hide_maker_note(PhotoIo& io, long tiff, long size) {
  constexpr uint16_t kExifIfd = 0x8769, kMakerNote = 0x927C;
  const std::string data =
      bytes_at(io, static_cast<uint64_t>(tiff), static_cast<uint64_t>(std::max(size, 0L)));
  const std::string_view order = std::string_view(data).substr(0, 2);
  if (order != "II" && order != "MM") return;
  const bool little = order == "II";
  const auto number = [&](uint64_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const auto byte = static_cast<unsigned char>(data[at + (little ? bytes - 1 - i : i)]);
      value = value << 8 | byte;
    }
    return value;
  };
  // Each entry of the IFD at `ifd` that lies within the data, by its offset.
  const auto entries = [&](uint64_t ifd, const auto& visit) {
    if (ifd + 2 > data.size()) return;
    const uint64_t count = number(ifd, 2);
    for (uint64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= data.size(); ++i) {
      if (!visit(ifd + 2 + 12 * i)) return;
    }
  };
  if (data.size() < 8) return;
  uint64_t exif_ifd = 0;
  entries(number(4, 4), [&](uint64_t entry) {
    if (number(entry, 2) != kExifIfd) return true;
    exif_ifd = number(entry + 8, 4);
    return false;
  });
  if (exif_ifd == 0) return;
  entries(exif_ifd, [&](uint64_t entry) {
    if (number(entry, 2) == kMakerNote) {
      io.overlay(static_cast<long>(tiff + static_cast<long>(entry) + (little ? 0 : 1)), 0x7D);
    }
    return true;
  });
}

// A JPEG's segments as exiv2 walks them: any bytes up to a marker and the marker's fill bytes
// skipped, then each segment's stated size, up to the start of the scan. An APP2 segment whose
// name exiv2 compares is renamed, so that exiv2 skips it as a segment it does not know; the first
// XMP segment, the one exiv2 reads, loses its padding; with `maker_note`, the first Exif
// segment, the one exiv2 reads, hides its maker note. `xmp` is where the XMP segments are.
struct JpegXmp {
  int segments = 0;
  long name_at = 0;    // the first one's name
  bool whole = false;  // the first one is whole in the file
  std::string packet;  // the first one's packet as exiv2 reads it
};

void hide_jpeg_segments(PhotoIo& io, bool maker_note, JpegXmp& xmp) {
  constexpr int kStartOfScan = 0xDA, kEndOfImage = 0xD9, kApp1 = 0xE1, kApp2 = 0xE2;
  constexpr std::string_view kIccName = "ICC_PROFILE";
  constexpr std::string_view kExifName("Exif\0\0", 6);
  constexpr std::string_view kXmpName("http://ns.adobe.com/xap/1.0/\0", 29);
  bool exif_seen = false;
  if (io.seek(2, Exiv2::BasicIo::beg) != 0) return;
  for (int segments = 0; segments < kMaxSegments; ++segments) {
    int marker;
    for (long skipped = 0; (marker = io.getb()) != 0xFF; ++skipped) {
      if (marker == EOF || skipped > kMaxPadding) return;
    }
    while ((marker = io.getb()) == 0xFF) {
    }
    if (marker == EOF || marker == kStartOfScan || marker == kEndOfImage) return;
    const long start = io.tell();
    const std::string head = bytes_at(io, static_cast<uint64_t>(start), 2 + kXmpName.size());
    if (head.size() < 2) return;
    const auto size = static_cast<long>(big_endian(std::string_view(head).substr(0, 2)));
    if (size < 2) return;
    const std::string_view name = std::string_view(head).substr(2);
    if (marker == kApp2 && name.substr(0, kIccName.size()) == kIccName) {
      io.overlay(start + 2, 'i');
    }
    if (marker == kApp1 && !exif_seen && size >= 2 + static_cast<long>(kExifName.size()) &&
        name.substr(0, kExifName.size()) == kExifName) {
      exif_seen = true;
      if (maker_note) hide_maker_note(io, start + 2 + 6, size - 2 - 6);
    } else if (marker == kApp1 && size >= 2 + static_cast<long>(kXmpName.size()) &&
               name == kXmpName && xmp.segments++ == 0) {
      xmp.name_at = start + 2;
      xmp.whole = cut_xmp_padding(io, start, size, xmp.packet);
    }
    if (io.seek(start + size, Exiv2::BasicIo::beg) != 0) return;
  }
}

// The boxes from `at` to `end`, and those of the containers exiv2 finds a colour box in; each
// colour box is renamed, so that exiv2 skips it as a box it does not know.
void hide_colour_boxes(PhotoIo& io, uint64_t at, uint64_t end, int depth) {
  constexpr int kMaxDepth = 3;
  for (int boxes = 0; boxes < kMaxBoxes && end - at >= 8; ++boxes) {
    const std::string header = bytes_at(io, at, 16);
    if (header.size() < 8) return;
    uint64_t size = big_endian(std::string_view(header).substr(0, 4));
    const std::string_view type = std::string_view(header).substr(4, 4);
    uint64_t header_size = 8;
    if (size == 1) {
      if (header.size() < 16) return;
      size = big_endian(std::string_view(header).substr(8, 8));
      header_size = 16;
    }
    if (size == 0) size = end - at;
    if (size < header_size || size > end - at) return;
    if (type == "colr") {
      io.overlay(static_cast<long>(at + 7), 'R');
    } else if (depth < kMaxDepth && (type == "meta" || type == "iprp" || type == "ipco")) {
      // The meta box is a full box: its version and flags come first.
      const uint64_t body = at + header_size + (type == "meta" ? 4 : 0);
      if (body <= at + size) hide_colour_boxes(io, body, at + size, depth + 1);
    }
    at += size;
  }
}

// A PNG's chunks up to its image data, where the profile has to come; each iCCP chunk is renamed
// iCCp, a chunk exiv2 does not know and skips. exiv2 would inflate the profile, several times over
// as it guesses the inflated size, for no tag.
void hide_png_icc_profiles(PhotoIo& io) {
  constexpr uint64_t kSignature = 8, kChunkHeader = 8, kChunkCrc = 4;
  uint64_t at = kSignature;
  for (int chunks = 0; chunks < kMaxBoxes; ++chunks) {
    const std::string header = bytes_at(io, at, kChunkHeader);
    if (header.size() < kChunkHeader) return;
    const std::string_view type = std::string_view(header).substr(4, 4);
    if (type == "IDAT" || type == "IEND") return;
    if (type == "iCCP") io.overlay(static_cast<long>(at + 7), 'p');
    at += kChunkHeader + big_endian(std::string_view(header).substr(0, 4)) + kChunkCrc;
  }
}

}  // namespace

void hide_from_exiv2(PhotoIo& io, bool maker_note, std::string* xmp_packet) {
  const std::string start = bytes_at(io, 0, 8);
  if (start.substr(0, 2) == "\xFF\xD8") {
    JpegXmp xmp;
    hide_jpeg_segments(io, maker_note, xmp);
    // A JPEG's one XMP segment renamed, so that exiv2 skips it as a segment it does not know.
    if (xmp_packet != nullptr && xmp.segments == 1 && xmp.whole && !xmp.packet.empty()) {
      io.overlay(xmp.name_at, 'H');
      *xmp_packet = std::move(xmp.packet);
    }
  }
  if (start == "\x89PNG\r\n\x1A\n") hide_png_icc_profiles(io);
  if (start.size() == 8 && start.substr(4) == "ftyp") hide_colour_boxes(io, 0, io.size(), 0);
  io.seek(0, Exiv2::BasicIo::beg);
}

// No XMP packet or comment comes near these.
constexpr size_t kMaxXmpPacket = 16 << 20;
constexpr size_t kMaxComment = 64 << 10;

// A GIF's XMP is an application extension "XMP DataXMP" whose packet follows as it is, ended by a
// "magic trailer" (1, 255, 254, ..., 0) that makes it read as sub-blocks to other GIF readers. No
// UTF-8 text holds the byte 255. Writers put it and comments before the pictures or after them,
// so the blocks are walked to the trailer.
GifTexts gif_texts(Exiv2::BasicIo& io) {
  GifTexts texts;
  if ((!io.isopen() && io.open() != 0) || io.seek(0, Exiv2::BasicIo::beg) != 0) return texts;
  const auto get = [&] { return io.getb(); };
  const auto skip = [&](long count) { io.seek(count, Exiv2::BasicIo::cur); };
  const auto read = [&](std::string& into) {
    return io.read(reinterpret_cast<Exiv2::byte*>(into.data()), static_cast<long>(into.size())) ==
           static_cast<long>(into.size());
  };
  const auto skip_color_table = [&](char flags) {
    if ((flags & 0x80) != 0) skip(3L << ((flags & 7) + 1));
  };
  const auto skip_sub_blocks = [&] {
    for (int size; (size = get()) > 0;) skip(size);
  };
  std::string screen(13, '\0');  // the signature and the logical screen descriptor
  if (!read(screen)) return texts;
  constexpr int kImage = 0x2C, kExtension = 0x21, kTrailer = 0x3B;
  constexpr int kApplication = 0xFF, kComment = 0xFE;
  skip_color_table(screen[10]);
  for (int introducer; (introducer = get()) != EOF && introducer != kTrailer;) {
    if (introducer == kImage) {
      std::string descriptor(9, '\0');  // its place, size and flags
      if (!read(descriptor)) return texts;
      skip_color_table(descriptor[8]);
      get();  // the LZW code size
      skip_sub_blocks();
    } else if (introducer == kExtension) {
      const int label = get();
      if (label == kComment) {
        std::string comment;
        for (int size; (size = get()) > 0;) {
          std::string block(static_cast<size_t>(size), '\0');
          if (!read(block)) return texts;
          if (comment.size() < kMaxComment) comment += block;
        }
        if (texts.comment.empty()) texts.comment = comment;
        continue;
      }
      std::string name(std::max(get(), 0), '\0');
      if (!read(name)) return texts;
      if (label == kApplication && name == "XMP DataXMP") {
        const long start = io.tell();
        std::string packet;
        for (int c; (c = get()) != EOF && c != 0xFF && packet.size() < kMaxXmpPacket;) {
          packet += static_cast<char>(c);
        }
        if (!packet.empty() && packet.back() == '\x01') packet.pop_back();
        if (texts.xmp.empty()) texts.xmp = packet;
        // Read as sub-blocks, as the magic trailer means it to be.
        if (io.seek(start, Exiv2::BasicIo::beg) != 0) return texts;
        skip_sub_blocks();
        continue;
      }
      // An empty first sub-block was the extension's end.
      if (!name.empty()) skip_sub_blocks();
    } else {
      return texts;
    }
  }
  return texts;
}

std::string_view xmpmeta_element(std::string_view packet) {
  constexpr std::string_view kStart = "<x:xmpmeta", kEnd = "</x:xmpmeta>";
  const size_t start = packet.find(kStart);
  const size_t end = packet.rfind(kEnd);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return {};
  return packet.substr(start, end + kEnd.size() - start);
}

const Exiv2::XmpData& xmp_tags(Exiv2::Image& image, const std::string& unread_packet,
                               Exiv2::XmpData& decoded, const std::string& hidden_packet) {
  if (!hidden_packet.empty()) {
    // What readMetadata would have decoded.
    if (read_xmp_fields(hidden_packet, decoded)) return decoded;
    decoded.clear();
    if (Exiv2::XmpParser::decode(decoded, hidden_packet) == 0 && !decoded.empty()) return decoded;
  } else if (!image.xmpData().empty()) {
    return image.xmpData();
  }
  const std::string& read_packet = hidden_packet.empty() ? image.xmpPacket() : hidden_packet;
  for (const std::string& packet : {unread_packet, read_packet}) {
    if (packet.empty()) continue;
    decoded.clear();
    if (Exiv2::XmpParser::decode(decoded, packet) == 0 && !decoded.empty()) return decoded;
    const std::string element(xmpmeta_element(packet));
    decoded.clear();
    if (!element.empty() && Exiv2::XmpParser::decode(decoded, element) == 0 && !decoded.empty()) {
      return decoded;
    }
  }
  decoded.clear();
  return image.xmpData();
}

}  // namespace daxi::media
