// Which embedded Exif, IPTC and XMP tags feed which attribute. The patterns match the whole exiv2
// tag key, case-sensitively, and are compiled once when the library is loaded.
#pragma once

#include <boost/regex.hpp>
#include <map>
#include <string>
#include <string_view>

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

// What a key must begin with for a pattern to match it, '.' standing for any character, and whether
// that is the whole pattern (then the key is exactly as long). Keys that fail it are never handed
// to the regex engine, which is most of a photo's tags.
struct KeyStart {
  std::string text;
  bool whole = false;
};

inline KeyStart key_start(std::string_view pattern) {
  // An alternation may match without the first branch's start.
  if (pattern.find('|') != std::string_view::npos) return {};
  KeyStart start;
  for (const char c : pattern) {
    if (std::string_view("*+?{").find(c) != std::string_view::npos) {
      // The character before a quantifier may be absent or repeated.
      if (!start.text.empty()) start.text.pop_back();
      return start;
    }
    if (std::string_view("\\[]()^$}").find(c) != std::string_view::npos) return start;
    start.text += c;
  }
  start.whole = true;
  return start;
}

inline bool may_match(const KeyStart& start, std::string_view key) {
  if (start.whole ? key.size() != start.text.size() : key.size() < start.text.size()) return false;
  for (size_t i = 0; i < start.text.size(); ++i) {
    if (start.text[i] != '.' && start.text[i] != key[i]) return false;
  }
  return true;
}

}  // namespace daxi
