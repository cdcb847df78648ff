// Photos through exiv2: camera, exposure, capture time, pixel size, title, a description the
// plug-in's own tag harvest does not add, and the image's unique id.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <exiv2/matroskavideo.hpp>
#include <exiv2/quicktimevideo.hpp>
#include <exiv2/riffvideo.hpp>
#include <limits>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ascii_text.h"
#include "exiv2_lock.h"
#include "photo_bytes.h"
#include "photo_headers.h"
#include "photo_io.h"
#include "photo_tags.h"
#include "png_texts.h"
#include "readers.h"
#include "record_text.h"
#include "tiff_tags.h"
#include "time_text.h"
#include "utf16_text.h"
#include "utf8_text.h"

namespace daxi::media {

namespace {

// Tag values come NUL-padded from fixed-size fields.
std::string_view trimmed(std::string_view s) {
  return daxi::trimmed(s, kBlanksAndNul, kBlanksAndNul);
}

// Exif ASCII and IPTC texts name no charset: valid UTF-8 stays, anything else is taken as the
// Windows-1252 that older cameras and editors wrote.
std::string legacy_text(std::string_view bytes) { return utf8_or_windows_1252(trimmed(bytes)); }

// A photo's Exif or XMP tags by key, the first of each key as exiv2's findKey finds it: findKey
// makes every tag's key anew for each look-up, and the record looks up some forty keys among a
// camera's hundreds of tags.
template <typename Data, typename Datum>
class Tags {
 public:
  explicit Tags(const Data& data) {
    for (const Datum& datum : data) first_.emplace(datum.key(), &datum);
  }

  const Datum* find(const char* key) const {
    const auto it = first_.find(key);
    return it == first_.end() || it->second->count() == 0 ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const Datum*> first_;
};

using ExifTags = Tags<Exiv2::ExifData, Exiv2::Exifdatum>;
using XmpTags = Tags<Exiv2::XmpData, Exiv2::Xmpdatum>;

const Exiv2::Exifdatum* find(const ExifTags& exif, const char* key) { return exif.find(key); }

const Exiv2::Xmpdatum* find(const XmpTags& xmp, const char* key) { return xmp.find(key); }

const Exiv2::Iptcdatum* find(const Exiv2::IptcData& iptc, const char* key) {
  const auto it = iptc.findKey(Exiv2::IptcKey(key));
  return it == iptc.end() || it->count() == 0 ? nullptr : &*it;
}

// The first of the keys that holds a non-empty text.
template <typename Data>
std::string first_text(const Data& data, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const auto* datum = find(data, key)) {
      std::string text = legacy_text(datum->toString());
      if (!text.empty()) return text;
    }
  }
  return {};
}

// An XMP language alternative: the default language's text, else the first one.
std::string lang_alt_text(const XmpTags& xmp, const char* key) {
  const auto* datum = find(xmp, key);
  if (!datum) return {};
  const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&datum->value());
  if (!alt) return std::string(trimmed(datum->toString()));
  if (alt->value_.empty()) return {};
  const auto it = alt->value_.find("x-default");
  return std::string(trimmed(it != alt->value_.end() ? it->second : alt->value_.begin()->second));
}

// Exif's XP tags are byte arrays of UTF-16 little-endian text, as Windows writes them.
std::string xp_text(const ExifTags& exif, const char* key) {
  const auto* datum = find(exif, key);
  if (!datum) return {};
  std::string bytes;
  for (long i = 0; i < datum->count(); ++i) bytes += static_cast<char>(datum->toLong(i));
  return std::string(trimmed(utf16_to_utf8(bytes, true)));
}

// UserComment's bytes begin with an 8-byte charset code: "ASCII", "UNICODE" (UTF-16 in the Exif
// data's byte order), "JIS", or NULs for "undefined", which cameras fill with blanks or NULs. Read
// by its bytes: exiv2 prints a comment stored under another type as a list of numbers.
std::string user_comment(const ExifTags& exif, Exiv2::ByteOrder order) {
  const auto* datum = find(exif, "Exif.Photo.UserComment");
  if (!datum || datum->size() < 8) return {};
  std::string bytes(datum->size(), '\0');
  datum->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), order);
  const std::string_view code = trimmed(std::string_view(bytes).substr(0, 8));
  const std::string_view comment = std::string_view(bytes).substr(8);
  if (code == "UNICODE") {
    return std::string(trimmed(utf16_to_utf8(comment, order != Exiv2::bigEndian)));
  }
  // JIS X 0208 needs a converter this library does not carry.
  if (code == "JIS") return {};
  return legacy_text(comment);
}

struct Fraction {
  uint64_t numerator = 0;
  uint64_t denominator = 0;
  double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};

// A positive rational, or false. Unsigned rationals are read as such: cameras use the whole
// 32 bits (167772160/3791912960), which the signed view would turn negative.
bool positive_fraction(const Exiv2::Metadatum& datum, Fraction& fraction) {
  if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&datum.value())) {
    fraction = {u->value_.front().first, u->value_.front().second};
  } else {
    const Exiv2::Rational r = datum.toRational(0);
    if (!datum.value().ok() || r.first <= 0 || r.second <= 0) return false;
    fraction = {static_cast<uint64_t>(r.first), static_cast<uint64_t>(r.second)};
  }
  return fraction.numerator > 0 && fraction.denominator > 0;
}

// "%.1f" without a trailing ".0".
std::string one_decimal(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  std::string shown(text);
  if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) {
    shown.resize(shown.size() - 2);
  }
  return shown;
}

// As cameras show it: a unit fraction up to a quarter second ("1/200"), else seconds ("0.3",
// "2").
std::string seconds_text(double seconds) {
  if (seconds > 0.25) return one_decimal(seconds);
  char text[32];
  snprintf(text, sizeof text, "1/%.0f", 1 / seconds);
  return text;
}

std::string exposure_text(Fraction time) {
  const uint64_t divisor = std::gcd(time.numerator, time.denominator);
  time = {time.numerator / divisor, time.denominator / divisor};
  if (time.denominator == 1) return std::to_string(time.numerator);
  if (time.numerator == 1) return "1/" + std::to_string(time.denominator);
  return seconds_text(time.value());
}

template <typename Data>
const Exiv2::Metadatum* first_of(const Data& data, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const auto* datum = find(data, key)) return datum;
  }
  return nullptr;
}

// An Exif value, else its XMP copy.
const Exiv2::Metadatum* exif_or_xmp(const ExifTags& exif, const XmpTags& xmp, const char* name) {
  const std::string photo = std::string("Exif.Photo.") + name;
  const std::string image = std::string("Exif.Image.") + name;
  const std::string copy = std::string("Xmp.exif.") + name;
  if (const auto* datum = first_of(exif, {photo.c_str(), image.c_str()})) return datum;
  return find(xmp, copy.c_str());
}

// The APEX values that stand in when the plain ones are missing: Tv = -log2(seconds) and
// Av = 2 log2(f-number). Beyond these bounds a value is noise, not a camera setting.
constexpr double kMaxApex = 64;

void read_exposure(const ExifTags& exif, const XmpTags& xmp, __tag_DAXI_MEDIA_INFO& info) {
  Fraction fraction;
  const auto* time = exif_or_xmp(exif, xmp, "ExposureTime");
  const auto* tv = exif_or_xmp(exif, xmp, "ShutterSpeedValue");
  if (time && positive_fraction(*time, fraction)) {
    set_text(info.szExposureTime, exposure_text(fraction));
  } else if (tv) {
    const Exiv2::Rational r = tv->toRational(0);
    const double apex = r.second > 0 ? static_cast<double>(r.first) / r.second : kMaxApex;
    if (tv->value().ok() && std::abs(apex) < kMaxApex) {
      set_text(info.szExposureTime, seconds_text(std::pow(2.0, -apex)));
    }
  }

  const auto* f = exif_or_xmp(exif, xmp, "FNumber");
  const auto* av = exif_or_xmp(exif, xmp, "ApertureValue");
  if (f && positive_fraction(*f, fraction)) {
    set_text(info.szAperture, "f/" + one_decimal(fraction.value()));
  } else if (av && positive_fraction(*av, fraction) && fraction.value() < kMaxApex) {
    set_text(info.szAperture, "f/" + one_decimal(std::pow(2.0, fraction.value() / 2)));
  }
}

int32_t positive_int(const Exiv2::Metadatum* datum) {
  if (!datum) return 0;
  const long value = datum->toLong(0);
  if (!datum->value().ok() || value <= 0 || value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

// Canon's maker note, where its compacts leave Exif's ISO out: the camera's setting (codes 16 to
// 20 for ISO 50 to 800, or the speed with bit 14 set), else under auto ISO the base speed times the
// auto factor, both APEX-like steps of 1/32 (exiftool's reading of the same tags).
int32_t canon_iso(const ExifTags& exif) {
  constexpr long kSpeedFlag = 0x4000;
  constexpr long kAuto = 0x7FFF;
  const auto* setting = find(exif, "Exif.CanonCs.ISOSpeed");
  const long code = setting != nullptr ? setting->toLong(0) : 0;
  if (code >= 16 && code <= 20) return 50 << (code - 16);
  if ((code & kSpeedFlag) != 0 && code != kAuto) {
    return static_cast<int32_t>(code & (kSpeedFlag - 1));
  }
  const auto* base = find(exif, "Exif.CanonSi.ISOSpeed");
  const auto* factor = find(exif, "Exif.CanonSi.AutoISO");
  if (base == nullptr || factor == nullptr || base->toLong(0) <= 0) return 0;
  const double iso = std::exp2(base->toLong(0) / 32.0) * 100 / 32 *
                     std::exp2(static_cast<int16_t>(factor->toLong(0)) / 32.0);
  return iso >= 1 && iso < 1e7 ? static_cast<int32_t>(std::lround(iso)) : 0;
}

// Kodak's maker notes of its DC and DX compacts, which exiv2 keeps as bytes, by how they begin
// (exiftool's types 1a, 1b and 3): a header "KDK INFO", or another "KDK" one, before a record with
// the 16-bit ISO at 0x60; or no header, the year's high byte 0x07 at byte 12 and the ISO at 0x4E.
int32_t kodak_iso(const ExifTags& exif) {
  const auto* note = find(exif, "Exif.Photo.MakerNote");
  if (note == nullptr || first_text(exif, {"Exif.Image.Make"}).rfind("EASTMAN KODAK", 0) != 0) {
    return 0;
  }
  std::string bytes(note->size(), '\0');
  note->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::invalidByteOrder);
  const std::string_view start(bytes);
  const auto starts = [&](std::string_view prefix) {
    return start.substr(0, prefix.size()) == prefix;
  };
  size_t at = 0;
  bool big_endian = true;
  if (starts("KDK INFO")) {
    at = 8 + 0x60;
  } else if (starts("KDK")) {
    at = 8 + 0x60;
    big_endian = false;
  } else if (bytes.size() > 12 && bytes[12] == '\x07' && !starts("MM") && !starts("II") &&
             !starts("AOC")) {
    at = 0x4E;
  }
  if (at == 0 || bytes.size() < at + 2) return 0;
  const auto byte = [&](size_t i) { return int32_t{static_cast<unsigned char>(bytes[i])}; };
  return big_endian ? byte(at) << 8 | byte(at + 1) : byte(at + 1) << 8 | byte(at);
}

// ISOSpeedRatings is 16 bits: 65535 means "see the newer sensitivity tags".
int32_t iso_speed(const ExifTags& exif, const XmpTags& xmp) {
  constexpr int32_t kSaturated = 65535;
  int32_t iso =
      positive_int(first_of(exif, {"Exif.Photo.ISOSpeedRatings", "Exif.Image.ISOSpeedRatings"}));
  if (iso == 0 || iso == kSaturated) {
    const int32_t precise =
        positive_int(first_of(exif, {"Exif.Photo.ISOSpeed", "Exif.Photo.RecommendedExposureIndex",
                                     "Exif.Photo.StandardOutputSensitivity"}));
    if (precise != 0) iso = precise;
  }
  if (iso == 0) iso = positive_int(find(xmp, "Xmp.exif.ISOSpeedRatings"));
  if (iso == 0) iso = positive_int(first_of(exif, {"Exif.Casio2.ISO", "Exif.Casio.ISO"}));
  if (iso == 0) iso = canon_iso(exif);
  if (iso == 0) iso = kodak_iso(exif);
  return iso;
}

// Blanks and "0000:00:00 00:00:00" are what cameras write for "no date".
bool names_a_date(std::string_view text) {
  return text.find_first_of("123456789") != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+02:00" or "-05:30"; cameras fill an unknown offset with blanks or colons.
bool is_zone_offset(std::string_view text) {
  return text.size() == 6 && (text[0] == '+' || text[0] == '-') && is_digit(text[1]) &&
         is_digit(text[2]) && text[3] == ':' && is_digit(text[4]) && is_digit(text[5]);
}

// XMP dates are ISO 8601 ("2020-01-02T03:04:05.25+02:00"); the record holds the Exif form
// ("2020:01:02 03:04:05+02:00"), without the fraction of a second.
std::string exif_style_date(std::string_view iso) {
  std::string out;
  size_t i = 0;
  for (; i < iso.size() && iso[i] != 'T'; ++i) out += iso[i] == '-' ? ':' : iso[i];
  if (i == iso.size()) return out;
  out += ' ';
  const size_t clock = out.size();
  for (++i; i < iso.size() && (is_digit(iso[i]) || iso[i] == ':'); ++i) out += iso[i];
  // XMP allows a time without its seconds ("10:11").
  if (out.size() - clock == 5) out += ":00";
  if (i < iso.size() && iso[i] == '.') {
    for (++i; i < iso.size() && is_digit(iso[i]); ++i) {
    }
  }
  const std::string_view zone = iso.substr(i);
  // Anything after the time but a zone is no part of the date.
  if (zone == "Z") out += "+00:00";
  if (is_zone_offset(zone)) out += zone;
  return out;
}

// IPTC's creation date ("2003-08-30" as exiv2 writes it) with its time ("00:00:00+02:00") in the
// Exif form; a zone of +00:00 goes unwritten, as exiftool writes it, UTC either way.
std::string iptc_created(const Exiv2::IptcData& iptc) {
  const auto* date = find(iptc, "Iptc.Application2.DateCreated");
  if (date == nullptr) return {};
  std::string out = legacy_text(date->toString());
  if (!names_a_date(out)) return {};
  std::replace(out.begin(), out.end(), '-', ':');
  const auto* time = find(iptc, "Iptc.Application2.TimeCreated");
  std::string clock = time != nullptr ? legacy_text(time->toString()) : "";
  if (clock.size() >= 8) {
    const std::string zone = clock.substr(8);
    out += " " + clock.substr(0, 8) + (is_zone_offset(zone) && zone != "+00:00" ? zone : "");
  }
  return out;
}

enum class From { kExif, kXmp, kIptc };

struct TimeSource {
  From from;
  const char* key;  // Exif's with the key of its zone offset, or XMP's in ISO 8601
  const char* offset;
};

// One source's capture time in the Exif form, or empty.
std::string source_time(const TimeSource& source, const ExifTags& exif, const Exiv2::IptcData& iptc,
                        const XmpTags& xmp) {
  if (source.from == From::kIptc) return iptc_created(iptc);
  if (source.from == From::kXmp) {
    // Of a list of dates, the first.
    const auto* datum = find(xmp, source.key);
    return datum != nullptr ? exif_style_date(legacy_text(datum->toString(0))) : "";
  }
  const std::string time = first_text(exif, {source.key});
  const std::string offset = first_text(exif, {source.offset});
  return is_zone_offset(offset) ? time + offset : time;
}

// What the content-extraction library will read as a time: anything else would leave the photo
// without one while a later source holds it.
bool reads_as_time(const std::string& text) {
  long seconds = 0;
  return daxi::seconds_from_time_text(text, &seconds);
}

// "YYYY:MM:DD" alone, in either separator.
constexpr size_t kDateLength = 10;

bool same_day(const std::string& a, const std::string& b) {
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) return false;
  }
  return true;
}

// The capture time: the first source that reads as a time, a time of creation before one of the
// last change (Exif's DateTime, which editors rewrite on each save), Exif before its XMP copy,
// both before IPTC's creation date. A date without its time of day (IPTC's without TimeCreated)
// takes the time from a later source of the same day, when there is one.
std::string taken_time(const ExifTags& exif, const Exiv2::IptcData& iptc, const XmpTags& xmp) {
  static constexpr TimeSource kSources[] = {
      {From::kExif, "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
      // TIFF/EP's place for it, in the image's own directory.
      {From::kExif, "Exif.Image.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
      {From::kXmp, "Xmp.exif.DateTimeOriginal", nullptr},
      {From::kIptc, "Iptc.Application2.DateCreated", nullptr},
      {From::kExif, "Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeDigitized"},
      {From::kXmp, "Xmp.xmp.CreateDate", nullptr},
      {From::kXmp, "Xmp.photoshop.DateCreated", nullptr},
      {From::kExif, "Exif.Image.DateTime", "Exif.Photo.OffsetTime"},
  };
  std::vector<std::string> times;
  for (const TimeSource& source : kSources) {
    std::string time = source_time(source, exif, iptc, xmp);
    times.push_back(reads_as_time(time) ? std::move(time) : std::string());
  }
  for (size_t i = 0; i < times.size(); ++i) {
    if (times[i].empty()) continue;
    if (times[i].size() == kDateLength) {
      for (size_t later = i + 1; later < times.size(); ++later) {
        if (times[later].size() > kDateLength && same_day(times[i], times[later])) {
          return times[later];
        }
      }
    }
    return times[i];
  }
  return {};
}

// No HEIF file's item list and properties come near this.
constexpr uint64_t kMaxMetaBox = 16 << 20;

// A HEIF image's size as stored: the `ispe` property of its primary item. exiv2 prefers Exif's
// PixelXDimension, which phones leave at the sensor's size after an edit.
PixelSize heif_size(Exiv2::BasicIo& io) {
  const std::string meta = top_level_box(io, "meta", kMaxMetaBox);
  // After the meta box's own version and flags.
  const std::vector<Box> children =
      boxes_of(std::string_view(meta).substr(std::min<size_t>(4, meta.size())));
  // Full boxes begin with a version byte and three bytes of flags.
  BoxReader pitm{body_of(children, "pitm")};
  const uint64_t pitm_version = pitm.number(1);
  pitm.number(3);
  const uint64_t primary = pitm.number(pitm_version == 0 ? 2 : 4);
  const std::vector<Box> iprp = boxes_of(body_of(children, "iprp"));
  const std::vector<Box> properties = boxes_of(body_of(iprp, "ipco"));
  // The associations of each item with its properties, by their 1-based index in `ipco`.
  BoxReader ipma{body_of(iprp, "ipma")};
  const uint64_t version = ipma.number(1);
  const uint64_t flags = ipma.number(3);
  for (uint64_t entries = ipma.number(4); ipma.ok && entries > 0; --entries) {
    const uint64_t item = ipma.number(version < 1 ? 2 : 4);
    for (uint64_t count = ipma.number(1); ipma.ok && count > 0; --count) {
      const uint64_t index = (flags & 1) != 0 ? ipma.number(2) & 0x7FFF : ipma.number(1) & 0x7F;
      if (!pitm.ok || item != primary || index == 0 || index > properties.size()) continue;
      const Box& property = properties[index - 1];
      BoxReader ispe{property.body, 4};
      const auto width = static_cast<uint32_t>(ispe.number(4));
      const auto height = static_cast<uint32_t>(ispe.number(4));
      if (property.type == "ispe" && ispe.ok) return {width, height};
    }
  }
  return {};
}

// A JPEG XL file's size: its codestream is whole in a `jxlc` box or begins in the first `jxlp`
// box, after that box's 4-byte index. exiv2 reads only its tags.
PixelSize jxl_size(Exiv2::BasicIo& io) {
  constexpr uint64_t kSizeHeader = 16;
  const std::string whole = top_level_box(io, "jxlc", kSizeHeader);
  if (!whole.empty()) return jxl_codestream_size(whole);
  const std::string part = top_level_box(io, "jxlp", 4 + kSizeHeader);
  return jxl_codestream_size(std::string_view(part).substr(std::min<size_t>(4, part.size())));
}

// A Panasonic raw's IFD0 states the sensor's size with its borders; the picture is the area
// inside them. exiv2 names the bottom and right borders ImageHeight and ImageWidth.
PixelSize rw2_size(const ExifTags& exif) {
  const int32_t top = positive_int(find(exif, "Exif.PanasonicRaw.SensorTopBorder"));
  const int32_t left = positive_int(find(exif, "Exif.PanasonicRaw.SensorLeftBorder"));
  const int32_t bottom = positive_int(find(exif, "Exif.PanasonicRaw.ImageHeight"));
  const int32_t right = positive_int(find(exif, "Exif.PanasonicRaw.ImageWidth"));
  if (right <= left || bottom <= top) return {};
  return {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
}

// The size the image itself states, where exiv2 reads it wrongly or not at all.
PixelSize stored_size(Exiv2::Image& image, const ExifTags& exif) {
  if (image.imageType() == Exiv2::ImageType::bmp) return bmp_size(image.io());
  if (image.imageType() == Exiv2::ImageType::rw2) {
    const PixelSize size = rw2_size(exif);
    if (size.width != 0) return size;
  }
  if (image.imageType() == Exiv2::ImageType::bmff) {
    for (PixelSize (*read)(Exiv2::BasicIo&) : {heif_size, jxl_size}) {
      const PixelSize size = read(image.io());
      if (size.width != 0 && size.height != 0) return size;
    }
  }
  return {static_cast<uint32_t>(image.pixelWidth()), static_cast<uint32_t>(image.pixelHeight())};
}

int32_t pixels(uint32_t n) {
  return n <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(n)
                                                                         : 0;
}

void read_size(Exiv2::Image& image, const ExifTags& exif, __tag_DAXI_MEDIA_INFO& info) {
  const PixelSize size = stored_size(image, exif);
  info.nWidth = pixels(size.width);
  info.nHeight = pixels(size.height);
  if (info.nWidth == 0) {
    info.nWidth =
        positive_int(first_of(exif, {"Exif.Photo.PixelXDimension", "Exif.Image.ImageWidth"}));
  }
  if (info.nHeight == 0) {
    info.nHeight =
        positive_int(first_of(exif, {"Exif.Photo.PixelYDimension", "Exif.Image.ImageLength"}));
  }
  // Phase One's raw files hold a 1x1 placeholder in IFD0; Exif states the picture's size.
  if (image.imageType() == Exiv2::ImageType::tiff && info.nWidth == 1 && info.nHeight == 1) {
    const int32_t width = positive_int(find(exif, "Exif.Photo.PixelXDimension"));
    const int32_t height = positive_int(find(exif, "Exif.Photo.PixelYDimension"));
    if (width > 0 && height > 0) {
      info.nWidth = width;
      info.nHeight = height;
    }
  }
}

// What a file's own format holds beside its tags and exiv2 does not read: a GIF's XMP and
// comment, a PNG's (or a PGF's inner PNG's) title and comment.
struct FormatTexts {
  std::string xmp;
  std::string title;
  std::string comment;
};

FormatTexts format_texts(Exiv2::Image& image) {
  Exiv2::BasicIo& io = image.io();
  switch (image.imageType()) {
    case Exiv2::ImageType::gif: {
      GifTexts gif = gif_texts(io);
      return {std::move(gif.xmp), "", legacy_text(gif.comment)};
    }
    case Exiv2::ImageType::png: {
      PngTexts png = png_texts(io);
      return {"", std::move(png.title), std::move(png.comment)};
    }
    case Exiv2::ImageType::pgf: {
      const uint64_t at = pgf_png_offset(io);
      PngTexts png = at != 0 ? png_texts(io, at) : PngTexts();
      return {"", std::move(png.title), std::move(png.comment)};
    }
    default:
      return {};
  }
}

std::string title(const ExifTags& exif, const Exiv2::IptcData& iptc, const XmpTags& xmp,
                  const FormatTexts& format) {
  std::string text = lang_alt_text(xmp, "Xmp.dc.title");
  if (text.empty()) text = first_text(iptc, {"Iptc.Application2.ObjectName"});
  if (text.empty()) text = xp_text(exif, "Exif.Image.XPTitle");
  if (text.empty()) text = format.title;
  return text;
}

// What cameras and encoders write where a description goes, describing nothing.
bool is_stamp(std::string_view text) {
  static constexpr std::string_view kStamps[] = {"AppleMark",
                                                 "OLYMPUS DIGITAL CAMERA",
                                                 "SONY DSC",
                                                 "KODAK Digital Still Camera",
                                                 "MINOLTA DIGITAL CAMERA",
                                                 "Created with GIMP",
                                                 "Created with The GIMP"};
  static constexpr std::string_view kStampStarts[] = {
      "CREATOR: gd-jpeg", "File written by Adobe Photoshop", "LEAD Technologies",
      "Created by ImageGear", "Intel(R) JPEG Library",
      // Animagic GIF's comment in every GIF it writes.
      "http://www.rtlsoft.com/animagic"};
  for (const std::string_view stamp : kStamps) {
    if (text == stamp) return true;
  }
  for (const std::string_view start : kStampStarts) {
    if (text.substr(0, start.size()) == start) return true;
  }
  return false;
}

// The plug-in's harvest already adds the Exif image description and the IPTC caption; a
// description here is one of the others, and only when it says something they don't.
std::string description(const Exiv2::Image& image, const ExifTags& exif,
                        const Exiv2::IptcData& iptc, const XmpTags& xmp,
                        const FormatTexts& format) {
  const std::string harvested[] = {first_text(exif, {"Exif.Image.ImageDescription"}),
                                   first_text(iptc, {"Iptc.Application2.Caption"})};
  const std::string candidates[] = {lang_alt_text(xmp, "Xmp.dc.description"),
                                    legacy_text(image.comment()), format.comment,
                                    user_comment(exif, image.byteOrder())};
  for (const std::string& text : candidates) {
    if (!text.empty() && !is_stamp(text) && text != harvested[0] && text != harvested[1]) {
      return text;
    }
  }
  return {};
}

// The image's unique id: Exif's text of 32 hex digits, else the 16 bytes Canon's later cameras
// keep in their maker note, in the same digits. A maker note an editor moved is read by exiv2 at
// the wrong offsets, and then its image type, which every such camera writes, reads as nothing;
// its bytes would be another field's.
// Canon's 16 bytes as 32 hex digits; nothing when they are all zero.
std::string canon_id_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  bool zero = true;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    zero = zero && byte == 0;
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0xF];
  }
  return zero ? std::string() : id;
}

std::string unique_id(const ExifTags& exif) {
  std::string id = first_text(exif, {"Exif.Photo.ImageUniqueID"});
  const auto* canon = find(exif, "Exif.Canon.ImageUniqueID");
  if (!id.empty() || canon == nullptr || canon->count() != 16 ||
      first_text(exif, {"Exif.Canon.ImageType"}).empty()) {
    return id;
  }
  std::string bytes;
  for (long i = 0; i < canon->count(); ++i) bytes += static_cast<char>(canon->toLong(i) & 0xFF);
  return canon_id_text(bytes);
}

// The unique id of a CR3's maker note, where exiv2 reads it in a JPEG's: 16 bytes of tag 0x28,
// with the image type that the cameras that write it also write.
std::string maker_note_id(const std::vector<TiffEntry>& note) {
  constexpr uint16_t kImageType = 0x6;
  constexpr uint16_t kImageUniqueId = 0x28;
  constexpr uint16_t kByte = 1;
  constexpr uint16_t kUndefined = 7;
  const auto tag = [&](uint16_t number) {
    return std::find_if(note.begin(), note.end(),
                        [&](const TiffEntry& entry) { return entry.tag == number; });
  };
  const auto id = tag(kImageUniqueId);
  const auto type = tag(kImageType);
  if (id == note.end() || (id->type != kByte && id->type != kUndefined) || id->count != 16 ||
      id->bytes.size() != 16 || type == note.end() ||
      type->bytes.find_first_not_of('\0') == std::string::npos) {
    return {};
  }
  return canon_id_text(id->bytes);
}

// This exiv2 also opens videos, through parsers its makers call experimental; a video under a
// photo's name is not a photo.
bool is_video(int type) {
  constexpr int kAsf = 24;  // Exiv2::ImageType::asf, whose header does not compile on its own
  return type == Exiv2::ImageType::riff || type == Exiv2::ImageType::mkv ||
         type == Exiv2::ImageType::qtime || type == kAsf;
}

// Whether an ISO base media file names a brand of images among its own (HEIF and its sequences,
// AVIF, Canon's CR3, JPEG XL): exiv2 opens an MP4 or a 3GP film as one of these, with nothing in
// it.
bool has_image_brand(Exiv2::BasicIo& io) {
  static constexpr std::string_view kImageBrands[] = {"mif1", "msf1", "heic", "heix",
                                                      "heim", "heis", "hevc", "hevx",
                                                      "avif", "avis", "crx ", "jxl "};
  constexpr size_t kMostBrands = 64;
  const std::string ftyp = top_level_box(io, "ftyp", 4 * kMostBrands);
  // The major brand, the minor version, then the compatible brands.
  for (size_t at = 0; at + 4 <= ftyp.size(); at += at == 0 ? 8 : 4) {
    const std::string_view brand = std::string_view(ftyp).substr(at, 4);
    for (const std::string_view image : kImageBrands) {
      if (brand == image) return true;
    }
  }
  return false;
}

// The record from what exiv2 reads of the image; EINVAL for a video, ENOTSUP for a file that
// exiv2 does not know.
int read_image(Exiv2::BasicIo::AutoPtr io, __tag_DAXI_MEDIA_INFO& info,
               const std::string& hidden_xmp = {}) {
  // Until the tags are decoded; what is made of them below reads only this image's own data.
  auto exiv2 = daxi::lock_exiv2();
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
  if (!image.get()) return ENOTSUP;
  if (is_video(image->imageType())) return EINVAL;
  if (image->imageType() == Exiv2::ImageType::bmff && !has_image_brand(image->io())) return EINVAL;
  image->readMetadata();
  const Exiv2::IptcData& iptc = image->iptcData();
  const FormatTexts format = format_texts(*image);
  Exiv2::XmpData decoded;
  const XmpTags xmp(xmp_tags(*image, format.xmp, decoded, hidden_xmp));
  exiv2.unlock();
  const ExifTags exif(image->exifData());

  set_text(info.szCameraMake, first_text(exif, {"Exif.Image.Make"}));
  if (!info.szCameraMake[0]) set_text(info.szCameraMake, first_text(xmp, {"Xmp.tiff.Make"}));
  set_text(info.szCameraModel, first_text(exif, {"Exif.Image.Model"}));
  if (!info.szCameraModel[0]) set_text(info.szCameraModel, first_text(xmp, {"Xmp.tiff.Model"}));
  read_exposure(exif, xmp, info);
  info.nISOSpeed = iso_speed(exif, xmp);
  set_text(info.szTakenTime, taken_time(exif, iptc, xmp));
  read_size(*image, exif, info);
  set_text(info.szTitle, title(exif, iptc, xmp, format));
  set_text(info.szDescription, description(*image, exif, iptc, xmp, format));
  set_text(info.szIdentifier, unique_id(exif));
  return 0;
}

// A photo that exiv2 will not open or read, by our own readers: a BigTIFF's or a CR3's tags, which
// exiv2 then reads as a classic TIFF, or else the size the header states. EINVAL when they read it
// no better.
int read_refused(const std::string& path, __tag_DAXI_MEDIA_INFO& info) {
  PhotoIo io(path);
  if (io.open() != 0) return errno;
  TiffTags tags;
  const bool big_tiff = is_big_tiff(io);
  if (big_tiff ? read_tiff_tags(io, tags) : read_cr3_tags(io, tags)) {
    const std::string tiff = classic_tiff(tags);
    const int error = read_image(
        Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                                 static_cast<long>(tiff.size()))),
        info);
    if (error == 0 && !info.szIdentifier[0])
      set_text(info.szIdentifier, maker_note_id(tags.maker_note));
    return error == ENOTSUP ? EINVAL : error;
  }
  if (big_tiff) return EINVAL;
  const PixelSize size = header_size(io);
  info.nWidth = pixels(size.width);
  info.nHeight = pixels(size.height);
  return info.nWidth != 0 && info.nHeight != 0 ? 0 : EINVAL;
}

}  // namespace

int read_photo(const std::string& path, __tag_DAXI_MEDIA_INFO& info) {
  // An explicit source: by name, exiv2 would read "-" as standard input and fetch URLs. Opened
  // here, so that a file that cannot be opened says why; exiv2's own open then only rewinds.
  auto io = std::make_unique<PhotoIo>(path);
  if (io->open() != 0) return errno;
  // The record reads a few XMP properties, which read_xmp_fields reads without exiv2's decode.
  std::string xmp_packet;
  hide_from_exiv2(*io, false, &xmp_packet);
  try {
    const int error = read_image(Exiv2::BasicIo::AutoPtr(io.release()), info, xmp_packet);
    return error == ENOTSUP ? read_refused(path, info) : error;
  } catch (const Exiv2::AnyError&) {
    // exiv2 finds more of a file corrupt than its header; what the header says is still true.
    if (read_refused(path, info) == 0) return 0;
    throw;
  }
}

}  // namespace daxi::media
