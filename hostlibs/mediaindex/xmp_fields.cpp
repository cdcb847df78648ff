#include "xmp_fields.h"

#include <expat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace daxi::media {

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kMeta = "adobe:ns:meta/";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kPng = "http://ns.adobe.com/png/1.0/";
constexpr std::string_view kRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kDm = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
constexpr char kSeparator = '@';
// Larger packets than this are exiv2's to decode, or refuse; so are structures nested deeper
// than this, which no writer nests and exiv2 refuses at some depth.
constexpr size_t kMaxPacket = 64 << 20;
constexpr size_t kMaxDepth = 32;

// The record's namespaces, under the prefixes of exiv2's keys.
struct Prefix {
  std::string_view prefix;
  std::string_view ns;
};
constexpr Prefix kPrefixes[] = {
    {"dc", kDc}, {"xmp", kXmp}, {"exif", kExif}, {"tiff", kTiff}, {"photoshop", kPhotoshop}};

enum class Form { kText, kAltText, kAny };

struct Wanted {
  std::string_view ns;
  std::string_view name;
  const char* key;
  Form form;  // the only form read here; another is left to exiv2
};

// The properties the photo record reads (photo_reader.cpp's XMP look-ups): one read there and
// missing here is never found, which JpegXmpTest.RecordOfTheOwnReadingIsTheRecordOfExiv2s shows.
constexpr Wanted kWanted[] = {
    {kTiff, "Make", "Xmp.tiff.Make", Form::kText},
    {kTiff, "Model", "Xmp.tiff.Model", Form::kText},
    {kExif, "ExposureTime", "Xmp.exif.ExposureTime", Form::kText},
    {kExif, "ShutterSpeedValue", "Xmp.exif.ShutterSpeedValue", Form::kText},
    {kExif, "FNumber", "Xmp.exif.FNumber", Form::kText},
    {kExif, "ApertureValue", "Xmp.exif.ApertureValue", Form::kText},
    {kExif, "ISOSpeedRatings", "Xmp.exif.ISOSpeedRatings", Form::kAny},
    {kExif, "DateTimeOriginal", "Xmp.exif.DateTimeOriginal", Form::kText},
    {kXmp, "CreateDate", "Xmp.xmp.CreateDate", Form::kText},
    {kPhotoshop, "DateCreated", "Xmp.photoshop.DateCreated", Form::kText},
    {kDc, "title", "Xmp.dc.title", Form::kAltText},
    {kDc, "description", "Xmp.dc.description", Form::kAltText},
};

// Properties the toolkit moves or rewrites while parsing: its standard aliases (moved to their
// base property), the Dublin Core properties it turns from simple into arrays, and xmpDM's
// copyright (merged into dc:rights). Any of them means exiv2 decodes the packet.
struct Name {
  std::string_view ns;
  std::string_view name;
};
constexpr Name kReworked[] = {
    {kXmp, "Author"},
    {kXmp, "Authors"},
    {kXmp, "Description"},
    {kXmp, "Format"},
    {kXmp, "Keywords"},
    {kXmp, "Locale"},
    {kXmp, "Title"},
    {kRights, "Copyright"},
    {kPdf, "Author"},
    {kPdf, "BaseURL"},
    {kPdf, "CreationDate"},
    {kPdf, "Creator"},
    {kPdf, "ModDate"},
    {kPdf, "Subject"},
    {kPdf, "Title"},
    {kPhotoshop, "Author"},
    {kPhotoshop, "Caption"},
    {kPhotoshop, "Copyright"},
    {kPhotoshop, "Keywords"},
    {kPhotoshop, "Marked"},
    {kPhotoshop, "Title"},
    {kPhotoshop, "WebStatement"},
    {kTiff, "Artist"},
    {kTiff, "Copyright"},
    {kTiff, "DateTime"},
    {kExif, "DateTimeDigitized"},
    {kTiff, "ImageDescription"},
    {kTiff, "Software"},
    {kPng, "Author"},
    {kPng, "Copyright"},
    {kPng, "CreationTime"},
    {kPng, "Description"},
    {kPng, "ModificationTime"},
    {kPng, "Software"},
    {kPng, "Title"},
    {kDm, "copyright"},
    {"http://ns.adobe.com/iX/1.0/", "changes"},
};

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The toolkit replaces, before its XML parser sees them, the bytes that are not UTF-8, ASCII
// controls but tab, CR and LF, and numeric escapes of one or two hex digits but those of tab, CR
// and LF; it reads a packet that does not begin with ASCII as UTF-16 or UTF-32. The packet is
// read here only when none of that happens, so that expat sees the bytes the toolkit's expat sees.
bool toolkit_reads_as_is(std::string_view packet) {
  // The toolkit guesses the encoding from the first bytes, at least 16 of them.
  if (packet.size() < 16 || static_cast<unsigned char>(packet[0]) >= 0x80) return false;
  const auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (size_t i = 0; i < packet.size(); ++i) {
    const auto c = static_cast<unsigned char>(packet[i]);
    if (c >= 0x80) {
      // As the toolkit counts a sequence: its lead byte's high bits, then continuation bytes.
      if ((c & 0xC0) != 0xC0) return false;
      size_t length = 2;
      for (unsigned lead = static_cast<unsigned char>(c << 2); (lead & 0x80) != 0;
           lead = static_cast<unsigned char>(lead << 1)) {
        ++length;
      }
      if (i + length > packet.size()) return false;
      for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(packet[i + k]) & 0xC0) != 0x80) return false;
      }
      i += length - 1;
    } else if (c < 0x20 || c == 0x7F) {
      if (c != '\t' && c != '\n' && c != '\r') return false;
    } else if (c == '&' && packet.compare(i, 3, "&#x") == 0) {
      size_t at = i + 3;
      int value = 0;
      for (int digits = 0; digits < 2 && at < packet.size() && hex(packet[at]) >= 0; ++digits) {
        value = value * 16 + hex(packet[at++]);
      }
      if (at < packet.size() && packet[at] == ';' && at - i >= 4 && value != '\t' &&
          value != '\n' && value != '\r') {
        return false;
      }
    }
  }
  return true;
}

// The toolkit's normal form of a language: lower case, a two-letter second part in upper case.
std::string normal_language(std::string lang) {
  size_t part = 0, start = 0;
  for (size_t i = 0; i <= lang.size(); ++i) {
    if (i == lang.size() || lang[i] == '-') {
      if (part == 1 && i - start == 2) {
        lang[start] = static_cast<char>(std::toupper(static_cast<unsigned char>(lang[start])));
        lang[start + 1] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(lang[start + 1])));
      }
      ++part;
      start = i + 1;
    } else if (lang[i] >= 'A' && lang[i] <= 'Z') {
      lang[i] = static_cast<char>(lang[i] - 'A' + 'a');
    }
  }
  return lang;
}

struct Item {
  std::string lang;
  bool has_lang = false;
  std::string text;
};

// A property being read: its text, or the items of its one array.
struct Property {
  Property() = default;
  explicit Property(std::string_view text_) : text(text_) {}
  std::string text;
  bool has_array = false;
  std::string array;  // "Bag", "Seq" or "Alt"
  std::vector<Item> items;
};

// Where the parse is: the packet's outer elements, then RDF's. Below a top-level property of the
// record's only text or an array of texts is read; others may hold structures (rdf:parseType
// "Resource", or an empty element whose attributes are its fields) and arrays of them, which are
// only checked for what the toolkit or exiv2 would refuse.
enum class Level {
  kDocument,
  kXmpMeta,
  kRdfRoot,
  kDescription,
  kProperty,  // text, or one array
  kArray,
  kItem,    // an array item's text
  kStruct,  // fields as property elements
  kEmpty,   // fields as attributes: no content
};

struct Frame {
  explicit Frame(Level level_ = Level::kDocument) : level(level_) {}
  Level level;
  bool top = false;              // a property of a description
  bool has_array = false;        // kProperty: its one array seen
  std::string text;              // kProperty or kItem below a top-level property
  std::set<std::string> fields;  // kStruct: its fields' names, each allowed once
};

struct Reader {
  XML_Parser parser = nullptr;
  bool plain = true;
  std::vector<Frame> frames{Frame()};
  bool rdf_seen = false;
  bool about_seen = false;
  std::string about;
  std::set<std::string> names;
  size_t properties = 0;
  Property property;                // the top-level property being read
  const Wanted* reading = nullptr;  // which of the record's it is, if any
  Exiv2::XmpData* tags = nullptr;

  void refuse() {
    if (!plain) return;
    plain = false;
    XML_StopParser(parser, XML_FALSE);
  }
};

std::pair<std::string_view, std::string_view> split(const char* full) {
  const std::string_view name(full);
  const size_t at = name.rfind(kSeparator);
  if (at == std::string_view::npos) return {{}, name};
  return {name.substr(0, at), name.substr(at + 1)};
}

const Wanted* wanted(std::string_view ns, std::string_view name) {
  for (const Wanted& w : kWanted) {
    if (w.ns == ns && w.name == name) return &w;
  }
  return nullptr;
}

// exiv2 reads a value beginning "type=" as a type and the rest.
bool plain_value(std::string_view value) { return value.substr(0, 5) != "type="; }

std::string full_name(std::string_view ns, std::string_view name) {
  std::string full(ns);
  full += kSeparator;
  full += name;
  return full;
}

// A top-level property: new across all descriptions, not one the toolkit reworks.
bool begin_property(Reader& reader, std::string_view ns, std::string_view name) {
  if (ns.empty() || ns == kRdf || ns == kXml) return false;
  for (const Name& reworked : kReworked) {
    if (reworked.ns == ns && reworked.name == name) return false;
  }
  if (!reader.names.insert(full_name(ns, name)).second) return false;
  ++reader.properties;
  return true;
}

// A complete top-level property into the tags, when the record reads it and it has the form read
// here.
bool add_property(Reader& reader) {
  const Property& p = reader.property;
  if (!p.has_array && !plain_value(p.text)) return false;
  for (const Item& item : p.items) {
    if (!plain_value(item.text) || !plain_value(item.lang)) return false;
  }
  // An array's items either all have a language or none has (the toolkit treats a mix as a
  // structure of qualified items); only an Alt's items have one here.
  bool langs = false, no_langs = false;
  for (const Item& item : p.items) (item.has_lang ? langs : no_langs) = true;
  if (langs && (no_langs || p.array != "Alt")) return false;
  const Wanted* w = reader.reading;
  if (w == nullptr) return true;
  const Exiv2::XmpKey key(w->key);
  if (!p.has_array) {
    if (w->form != Form::kText && w->form != Form::kAny) return false;
    Exiv2::XmpTextValue value;
    value.read(p.text);
    reader.tags->add(key, &value);
    return true;
  }
  if (w->form == Form::kAltText) {
    // The toolkit's language alternative: an Alt whose items all have a language, in its normal
    // form; exiv2 keeps one text per language.
    if (p.array != "Alt" || !langs) return false;
    Exiv2::LangAltValue value;
    for (const Item& item : p.items) {
      if (normal_language(item.lang) != item.lang || value.value_.count(item.lang) != 0) {
        return false;
      }
      value.value_[item.lang] = item.text;
    }
    reader.tags->add(key, &value);
    return true;
  }
  if (w->form != Form::kAny || p.array == "Alt") return false;
  Exiv2::XmpArrayValue value(p.array == "Seq" ? Exiv2::xmpSeq : Exiv2::xmpBag);
  for (const Item& item : p.items) value.read(item.text);
  reader.tags->add(key, &value);
  return true;
}

// Not a throw through expat's frames: exiv2's values and keys are made inside this guard.
bool end_property(Reader& reader) {
  try {
    return add_property(reader);
  } catch (...) {
    return false;
  }
}

// Fields as attributes, all in a namespace of their own, none of RDF's or XML's.
bool plain_fields(const char** attributes) {
  for (const char** a = attributes; *a != nullptr; a += 2) {
    const auto [ns, name] = split(a[0]);
    if (ns.empty() || ns == kRdf || ns == kXml || !plain_value(a[1])) return false;
  }
  return true;
}

bool is_parse_type_resource(const char** attributes) {
  if (attributes[0] == nullptr || attributes[2] != nullptr) return false;
  const auto [ns, name] = split(attributes[0]);
  return ns == kRdf && name == "parseType" && std::strcmp(attributes[1], "Resource") == 0;
}

// The frame of a property element's content, from its attributes; false for a form not read
// here. A property of the record's is read only as text or an array.
bool property_frame(const char** attributes, bool simple_only, Frame& frame) {
  if (attributes[0] == nullptr) {
    frame.level = Level::kProperty;
    return true;
  }
  if (simple_only) return false;
  if (is_parse_type_resource(attributes)) {
    frame.level = Level::kStruct;
    return true;
  }
  frame.level = Level::kEmpty;
  return plain_fields(attributes);
}

bool description_attributes(Reader& reader, const char** attributes) {
  bool about = false;
  for (const char** a = attributes; *a != nullptr; a += 2) {
    const auto [ns, name] = split(a[0]);
    if ((ns == kRdf && name == "about") || (ns.empty() && name == "about")) {
      // One name for the whole tree, from the first description that states one.
      if (about) return false;
      about = true;
      const std::string_view value(a[1]);
      if (!reader.about_seen || reader.about.empty()) {
        reader.about = value;
      } else if (!value.empty() && value != reader.about) {
        return false;
      }
      reader.about_seen = true;
      continue;
    }
    if (!begin_property(reader, ns, name)) return false;
    reader.property = Property(a[1]);
    reader.reading = wanted(ns, name);
    if (!end_property(reader)) return false;
  }
  return true;
}

bool start(Reader& reader, std::string_view ns, std::string_view name, const char** attributes) {
  Frame& parent = reader.frames.back();
  const bool rdf = ns == kRdf;
  const bool has_attributes = attributes[0] != nullptr;
  Frame next;
  switch (parent.level) {
    case Level::kDocument:
      if (ns == kMeta && (name == "xmpmeta" || name == "xapmeta")) {
        next.level = Level::kXmpMeta;
        break;
      }
      [[fallthrough]];
    case Level::kXmpMeta:
      if (!rdf || name != "RDF" || has_attributes || reader.rdf_seen) return false;
      reader.rdf_seen = true;
      next.level = Level::kRdfRoot;
      break;
    case Level::kRdfRoot:
      if (!rdf || name != "Description" || !description_attributes(reader, attributes)) {
        return false;
      }
      next.level = Level::kDescription;
      break;
    case Level::kDescription:
      if (!begin_property(reader, ns, name)) return false;
      reader.property = Property();
      reader.reading = wanted(ns, name);
      next.top = true;
      if (!property_frame(attributes, reader.reading != nullptr, next)) return false;
      break;
    case Level::kStruct:
      if (ns.empty() || rdf || ns == kXml || !parent.fields.insert(full_name(ns, name)).second ||
          !property_frame(attributes, false, next)) {
        return false;
      }
      break;
    case Level::kProperty:
      if (!rdf || (name != "Bag" && name != "Seq" && name != "Alt") || has_attributes ||
          parent.has_array || !is_blank(parent.text)) {
        return false;
      }
      parent.has_array = true;
      if (parent.top) {
        reader.property.has_array = true;
        reader.property.array = name;
      }
      next.level = Level::kArray;
      next.top = parent.top;
      break;
    case Level::kArray: {
      if (!rdf || name != "li") return false;
      Item item;
      if (is_parse_type_resource(attributes)) {
        next.level = Level::kStruct;
      } else if (has_attributes && split(attributes[0]).first != kXml) {
        next.level = Level::kEmpty;
        if (!plain_fields(attributes)) return false;
      } else {
        next.level = Level::kItem;
        if (has_attributes) {
          const auto [attribute_ns, attribute] = split(attributes[0]);
          if (attribute != "lang" || attributes[2] != nullptr) return false;
          item.has_lang = true;
          item.lang = attributes[1];
        }
      }
      // Structures in an array of the record's are not read here.
      if (next.level != Level::kItem && parent.top && reader.reading != nullptr) return false;
      next.top = parent.top;
      if (parent.top) reader.property.items.push_back(std::move(item));
      break;
    }
    case Level::kItem:
    case Level::kEmpty:
      return false;
  }
  if (reader.frames.size() >= kMaxDepth) return false;
  reader.frames.push_back(std::move(next));
  return true;
}

void on_start(void* data, const char* element, const char** attributes) {
  Reader& reader = *static_cast<Reader*>(data);
  if (!reader.plain) return;
  const auto [ns, name] = split(element);
  if (!start(reader, ns, name, attributes)) reader.refuse();
}

void on_end(void* data, const char*) {
  Reader& reader = *static_cast<Reader*>(data);
  if (!reader.plain) return;
  Frame& frame = reader.frames.back();
  bool ok = true;
  if (frame.level == Level::kProperty || frame.level == Level::kItem) {
    ok = plain_value(frame.text);
    if (frame.top && frame.level == Level::kItem) reader.property.items.back().text = frame.text;
    if (frame.top && frame.level == Level::kProperty) reader.property.text = frame.text;
  }
  const bool top_property = reader.frames.size() >= 2 &&
                            reader.frames[reader.frames.size() - 2].level == Level::kDescription;
  reader.frames.pop_back();
  if (ok && top_property) ok = end_property(reader);
  if (!ok) reader.refuse();
}

void on_text(void* data, const char* text, int length) {
  Reader& reader = *static_cast<Reader*>(data);
  if (!reader.plain) return;
  const std::string_view chunk(text, static_cast<size_t>(length));
  Frame& frame = reader.frames.back();
  switch (frame.level) {
    case Level::kProperty:
      // Blanks around an array are no part of it; text beside one is refused.
      if (frame.has_array && !is_blank(chunk)) return reader.refuse();
      frame.text += chunk;
      return;
    case Level::kItem:
      frame.text += chunk;
      return;
    case Level::kEmpty:
      // The toolkit allows no content at all beside fields as attributes, blanks included.
      return reader.refuse();
    default:
      if (!is_blank(chunk)) reader.refuse();
  }
}

// The toolkit keeps an xpacket instruction as a node of its tree, which RDF does not allow inside
// its elements; others it drops.
void on_instruction(void* data, const char* target, const char*) {
  Reader& reader = *static_cast<Reader*>(data);
  if (std::strcmp(target, "xpacket") == 0 && reader.frames.size() > 1) reader.refuse();
}

// exiv2's toolkit reads nothing of a packet that binds RDF's namespace to another prefix than
// "rdf", or "rdf" to another namespace, refuses a default namespace, and reads an early, wrong URI
// of Dublin Core's as the right one.
// exiv2 names the properties of a namespace it does not know by the prefix the packet gives it,
// and keeps that name for it from then on: a prefix of the record's namespaces bound to another
// one would give its properties the record's keys.
void on_namespace(void* data, const char* prefix, const char* uri) {
  const std::string_view name = prefix != nullptr ? prefix : "";
  const std::string_view ns = uri != nullptr ? uri : "";
  // Nor does it read a default namespace as one.
  bool plain =
      prefix != nullptr && (ns == kRdf) == (name == "rdf") && ns != "http://purl.org/dc/1.1/";
  for (const Prefix& known : kPrefixes) {
    if (known.prefix == name && known.ns != ns) plain = false;
  }
  if (!plain) static_cast<Reader*>(data)->refuse();
}

// Whether exiv2 still names the record's namespaces as it does from the start: an earlier packet
// that bound one of their prefixes to another namespace has exiv2 name that one so.
bool exiv2_names_as_built() {
  for (const Prefix& known : kPrefixes) {
    if (Exiv2::XmpProperties::ns(std::string(known.prefix)) != known.ns ||
        Exiv2::XmpProperties::prefix(std::string(known.ns)) != known.prefix) {
      return false;
    }
  }
  return true;
}

// Entities declared in a DOCTYPE are left to exiv2, whose toolkit may refuse the packet for one.
void on_doctype(void* data, const char*, const char*, const char*, int) {
  static_cast<Reader*>(data)->refuse();
}

}  // namespace

bool read_xmp_fields(std::string_view packet, Exiv2::XmpData& tags) {
  tags.clear();
  if (packet.size() > kMaxPacket || !toolkit_reads_as_is(packet)) return false;
  try {
    if (!exiv2_names_as_built()) return false;
  } catch (const Exiv2::AnyError&) {
    return false;
  }
  Reader reader;
  reader.tags = &tags;
  reader.parser = XML_ParserCreateNS(nullptr, kSeparator);
  if (reader.parser == nullptr) return false;
  XML_SetUserData(reader.parser, &reader);
  XML_SetElementHandler(reader.parser, on_start, on_end);
  XML_SetCharacterDataHandler(reader.parser, on_text);
  XML_SetProcessingInstructionHandler(reader.parser, on_instruction);
  XML_SetStartDoctypeDeclHandler(reader.parser, on_doctype);
  XML_SetStartNamespaceDeclHandler(reader.parser, on_namespace);
  const bool ok = XML_Parse(reader.parser, packet.data(), static_cast<int>(packet.size()),
                            XML_TRUE) == XML_STATUS_OK &&
                  reader.plain && reader.rdf_seen && reader.properties > 0;
  XML_ParserFree(reader.parser);
  if (!ok) tags.clear();
  return ok;
}

}  // namespace daxi::media
