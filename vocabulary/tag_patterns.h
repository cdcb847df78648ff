// Which embedded Exif, IPTC and XMP tags feed which attribute. The patterns match the whole exiv2
// tag key, case-sensitively, and are compiled once when the library is loaded.
#pragma once

#include <boost/regex.hpp>
#include <map>
#include <string>

#include "attribute_keys.h"

namespace daxi {

// Walked in the order std::less over boost::regex gives, which for these patterns is the byte
// order of their texts.
const std::map<boost::regex, const std::string> kTagPatterns = {
    {boost::regex("Xmp.dc.subject"), DAXIMDDescription},
    {boost::regex("Xmp.dc.Identifier"), DAXIMDIdentifier},
    {boost::regex("Xmp.xmp.Rating"), DAXIMDStarRating},
    {boost::regex("Xmp.xmp.CreatorTool"), DAXIMDCreator},
    {boost::regex("Xmp.xmp.Label"), DAXIMDFSLabel},
    {boost::regex("Xmp.photoshop.headline"), DAXIMDHeadline},
    {boost::regex("Xmp.xmp.Publisher"), DAXIMDPublishers},
    {boost::regex("Iptc.Application2.Keywords"), DAXIMDDescription},
    {boost::regex("Iptc.Application2.Caption"), DAXIMDDescription},
    {boost::regex("Exif.Image.ImageDescription"), DAXIMDDescription},
    {boost::regex("Xmp.MP.RegionInfo/MPRI:Regions\\[\\d+\\]/MPReg:PersonDisplayName"),
     DAXIMDPeopleDisplayName},
};

}  // namespace daxi
