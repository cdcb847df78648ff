// The few XMP properties the photo record reads, from a packet, without exiv2's full decode (its
// XML check, the toolkit's tree, then a key for every node). Only packets of the plain shape
// writers use are read here: anything exiv2 could read otherwise, refuse or repair is left to it.
#pragma once

#include <exiv2/exiv2.hpp>
#include <string_view>

namespace daxi::media {

// The record's properties of `packet` into `tags` (emptied first), under exiv2's keys and with
// the values exiv2 gives them: a simple property as text, a Bag or Seq as an array, a language
// alternative by language. True when the packet is of the plain shape and holds at least one
// property, so that exiv2's own decode would give the same values; false when exiv2 has to decode
// it: XML that is not well formed, a DOCTYPE, bytes its toolkit replaces, an RDF form beyond
// property attributes, text elements and arrays of text, aliases, a property twice, or a value of
// the record's in a form exiv2 or its toolkit would rework.
bool read_xmp_fields(std::string_view packet, Exiv2::XmpData& tags);

}  // namespace daxi::media
