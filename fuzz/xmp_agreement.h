// read_xmp_fields against exiv2's own decode of the same packet, for the XMP properties the photo
// record reads: where it reads a packet, each of them must be what exiv2 makes of it.
#pragma once

#include <exiv2/exiv2.hpp>
#include <string>

#include "xmp_fields.h"

namespace daxi::fuzz {

struct XmpAgreement {
  bool read = false;       // read_xmp_fields read the packet
  std::string difference;  // where it and exiv2 differ; empty when they agree
};

inline std::string datum_text(const Exiv2::XmpData& data, const char* key) {
  const auto it = data.findKey(Exiv2::XmpKey(key));
  if (it == data.end()) return "(none)";
  std::string text = "type " + std::to_string(it->typeId()) + ", " + std::to_string(it->count()) +
                     " values: " + it->toString();
  for (long i = 0; i < it->count(); ++i) text += " [" + it->toString(i) + "]";
  return text;
}

inline XmpAgreement compare_with_exiv2(const std::string& packet) {
  static const char* const kKeys[] = {"Xmp.tiff.Make",
                                      "Xmp.tiff.Model",
                                      "Xmp.exif.ExposureTime",
                                      "Xmp.exif.ShutterSpeedValue",
                                      "Xmp.exif.FNumber",
                                      "Xmp.exif.ApertureValue",
                                      "Xmp.exif.ISOSpeedRatings",
                                      "Xmp.exif.DateTimeOriginal",
                                      "Xmp.xmp.CreateDate",
                                      "Xmp.photoshop.DateCreated",
                                      "Xmp.dc.title",
                                      "Xmp.dc.description"};
  XmpAgreement agreement;
  Exiv2::XmpData mine;
  agreement.read = daxi::media::read_xmp_fields(packet, mine);
  if (!agreement.read) return agreement;
  Exiv2::XmpData theirs;
  try {
    if (Exiv2::XmpParser::decode(theirs, packet) != 0) {
      agreement.difference = "exiv2 refuses the packet";
      return agreement;
    }
  } catch (const Exiv2::AnyError& e) {
    agreement.difference = std::string("exiv2 throws: ") + e.what();
    return agreement;
  }
  if (theirs.empty()) agreement.difference = "exiv2 reads no property";
  for (const char* key : kKeys) {
    const std::string a = datum_text(mine, key), b = datum_text(theirs, key);
    if (a != b)
      agreement.difference += std::string(key) + ": " + a + " against exiv2's " + b + "; ";
  }
  if (static_cast<size_t>(mine.count()) > std::size(kKeys))
    agreement.difference += "more properties than the record's";
  return agreement;
}

}  // namespace daxi::fuzz
