// Arbitrary bytes into both functions of the content-extraction library.
//
// Date: the bytes are the text. An accepted time must lie within years 1 to 9999, give or take
// a zone offset, and must come back unchanged when formatted as "YYYY-MM-DDTHH:MM:SSZ" by this
// file's own calendar code and parsed again.
// Extension: the bytes up to the first newline are the path, the rest a JSON configuration. The
// result must be the override, lower-cased, when the configuration carries one; otherwise a
// lower-case tail of the path after a dot, with no slash in it.
#include <json/reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "daxi_content_extract.h"

namespace {

constexpr long kSecondsPerDay = 86400;
constexpr long kFirstSecond = -62135596800;  // 0001-01-01T00:00:00Z
constexpr long kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z
constexpr long kWidestZone = kSecondsPerDay;

void fail(const char* what, const std::string& input, long seconds) {
  std::fprintf(stderr, "%s: seconds=%ld input=", what, seconds);
  for (unsigned char c : input) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

struct Civil {
  long year;
  long month;
  long day;
};

// Proleptic Gregorian date of a day count since 1970-01-01, by 400-year eras that start on
// March 1.
Civil civil_from_days(long days) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long day_of_era = days - era * 146097;
  const long year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long month_from_march = (5 * day_of_year + 2) / 153;
  const long day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const long month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

long floor_div(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

void check_time(const std::string& text) {
  long seconds = 0;
  if (!DAXI::CONTENT_EXTRACT::GetTimeFromString(&seconds, text)) return;
  if (seconds < kFirstSecond - kWidestZone || seconds > kLastSecond + kWidestZone) {
    fail("time out of range", text, seconds);
  }
  const long days = floor_div(seconds, kSecondsPerDay);
  const long in_day = seconds - days * kSecondsPerDay;
  const Civil date = civil_from_days(days);
  // A zone can carry the time just past either end of the years a text may name.
  if (date.year < 1 || date.year > 9999) return;
  char formatted[128];  // room for any long, so gcc sees no truncation
  std::snprintf(formatted, sizeof formatted, "%04ld-%02ld-%02ldT%02ld:%02ld:%02ldZ", date.year,
                date.month, date.day, in_day / 3600, in_day / 60 % 60, in_day % 60);
  long again = 0;
  if (!DAXI::CONTENT_EXTRACT::GetTimeFromString(&again, formatted)) {
    fail("formatted time rejected", text, seconds);
  }
  if (again != seconds) fail("time does not round-trip", text, seconds);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void check_extension(const std::string& input) {
  const size_t newline = input.find('\n');
  const std::string path = input.substr(0, newline);
  Json::Value config;
  if (newline != std::string::npos) {
    // A text that is not JSON still leaves some value behind, which is as good a shape as any.
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    reader->parse(input.data() + newline + 1, input.data() + input.size(), &config, &errors);
  }
  const std::string extension = DAXI::CONTENT_EXTRACT::GetFileExtension(path, config);

  const Json::Value forced =
      config.isObject() ? config.get("extension", Json::Value()) : Json::Value();
  if (forced.isString() && !forced.asString().empty()) {
    if (extension != ascii_lower(forced.asString())) {
      fail("override not honoured", input, 0);
    }
    return;
  }
  if (extension != ascii_lower(extension)) fail("extension not lower-case", input, 0);
  if (extension.find('/') != std::string::npos) fail("extension crosses a folder", input, 0);
  const std::string tail = "." + extension;
  const std::string lower_path = ascii_lower(path);
  if (!extension.empty() &&
      (lower_path.size() < tail.size() ||
       lower_path.compare(lower_path.size() - tail.size(), tail.size(), tail) != 0)) {
    fail("extension is not the path's tail", input, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_time(input);
  check_extension(input);
  return 0;
}
