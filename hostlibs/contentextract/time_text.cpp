// Date-and-time texts to seconds since 1970-01-01T00:00:00Z.
//
// Accepted: "YYYY:MM:DD HH:MM:SS" (Exif), "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS", or the
// date alone as its midnight; then optional fractional seconds (dropped) and an optional zone
// ("Z", "+HH:MM", "-HH:MM", "+HHMM", "-HHMM"). No zone means UTC, so that a result never depends
// on the machine's time zone. White space around the text and trailing NUL padding are ignored.
//
// The calendar arithmetic is done here rather than with mktime/timegm/strptime: those read the
// process's time zone or locale, and the time zone is global state.
#include "time_text.h"

#include "ascii_text.h"

static_assert(sizeof(long) >= 8, "times past 2038 need a 64-bit long");

namespace daxi {
namespace {

constexpr long kSecondsPerDay = 86400;
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Reads the text left to right; each step consumes exactly what it expects or nothing.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  // Exactly `count` ASCII digits: no sign, no blanks, no locale's digits.
  bool take_number(int count, int* value) {
    if (text_.size() - pos_ < static_cast<size_t>(count)) return false;
    int result = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      result = result * 10 + (c - '0');
    }
    pos_ += count;
    *value = result;
    return true;
  }

  // One or more digits whose value is of no interest.
  bool skip_digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year eras of 146097 days
// with the year starting on March 1 so that the leap day falls at its end.
long days_from_civil(int year, int month, int day) {
  const long y = month <= 2 ? year - 1 : year;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long year_of_era = y - era * 400;
  const long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// "YYYY:MM:DD" or "YYYY-MM-DD", one separator throughout; stores the separator used.
bool take_date(Scanner& in, long* days, char* separator) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!in.take_number(4, &year)) return false;
  *separator = in.peek(':') ? ':' : '-';
  if (!in.take(*separator) || !in.take_number(2, &month) || !in.take(*separator) ||
      !in.take_number(2, &day)) {
    return false;
  }
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return false;
  }
  *days = days_from_civil(year, month, day);
  return true;
}

// "HH:MM:SS" with optional fractional seconds; a leap second 60 counts as the next minute's 0.
bool take_time_of_day(Scanner& in, long* seconds) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!in.take_number(2, &hour) || !in.take(':') || !in.take_number(2, &minute) || !in.take(':') ||
      !in.take_number(2, &second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  if (in.take('.') && !in.skip_digits()) return false;
  *seconds = hour * 3600L + minute * 60L + second;
  return true;
}

// "Z", "+HH:MM", "-HH:MM", "+HHMM" or "-HHMM"; stores how far the local time is ahead of UTC.
bool take_zone(Scanner& in, long* offset) {
  if (in.take('Z')) {
    *offset = 0;
    return true;
  }
  const bool west = in.peek('-');
  if (!in.take('+') && !in.take('-')) return false;
  int hours = 0;
  int minutes = 0;
  if (!in.take_number(2, &hours)) return false;
  in.take(':');
  if (!in.take_number(2, &minutes) || hours > 23 || minutes > 59) return false;
  const long ahead = hours * 3600L + minutes * 60L;
  *offset = west ? -ahead : ahead;
  return true;
}

}  // namespace

bool seconds_from_time_text(std::string_view text, long* out) {
  // Cameras pad their fixed-size date fields with NULs at the end; a leading NUL ends the text.
  Scanner in(trimmed(text, kAsciiBlanks, kBlanksAndNul));
  long days = 0;
  char separator = 0;
  if (!take_date(in, &days, &separator)) return false;
  long seconds = days * kSecondsPerDay;
  if (!in.at_end()) {
    const bool time_follows = in.take(' ') || (separator == '-' && in.take('T'));
    long time_of_day = 0;
    if (!time_follows || !take_time_of_day(in, &time_of_day)) return false;
    long offset = 0;
    if (!in.at_end() && !take_zone(in, &offset)) return false;
    if (!in.at_end()) return false;
    seconds += time_of_day - offset;
  }
  *out = seconds;
  return true;
}

}  // namespace daxi
