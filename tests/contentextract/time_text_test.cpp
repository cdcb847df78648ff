// Date texts to seconds. Expected values were computed with Python's calendar.timegm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "daxi_content_extract.h"

using namespace std::string_literals;

namespace {

// `text` is a std::string because some rows hold NULs, which a const char* would end at; the `s`
// suffix on those literals keeps the full length. `seconds` needs a 64-bit long, as the last rows
// go far past 32 bits.
struct AcceptedCase {
  const char* name;
  std::string text;
  long seconds;
  // Escapes control characters and NULs, so a padded text can be told from a bare one in a failure
  // message.
  friend void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
  }
};

// A zone's offset is subtracted from the time as written: midnight 1626220800 plus 16:05:09, or
// 57909 s, is 1626278709, and "+02:00" takes off 7200 to give 1626271509. The year range applies
// to the written fields, not to the UTC result, so 9999-12-31 23:59:59 with "-14:00" is accepted
// though it falls in the next year. Second 60 counts on into the next minute: 2016-12-31T23:59:60Z
// equals 2017-01-01T00:00:00Z. The thread test below also reads this table.
const std::vector<AcceptedCase> kAccepted = {
    // The three forms and the date alone, at one instant: 2021-07-14T16:05:09Z.
    {"ExifForm", "2021:07:14 16:05:09", 1626278709},
    {"IsoWithBlank", "2021-07-14 16:05:09", 1626278709},
    {"IsoWithT", "2021-07-14T16:05:09", 1626278709},
    {"ExifDateAlone", "2021:07:14", 1626220800},
    {"IsoDateAlone", "2021-07-14", 1626220800},
    // Fractions are dropped, never rounded.
    {"FractionMillis", "2021-07-14T16:05:09.123", 1626278709},
    {"FractionNines", "2021-07-14T16:05:09.999999999", 1626278709},
    {"FractionLong", "2021:07:14 16:05:09.00000000000000000000000001", 1626278709},
    {"FractionThenZulu", "2021-07-14T16:05:09.5Z", 1626278709},
    {"FractionThenZone", "2021-07-14T16:05:09.25+01:00", 1626275109},
    // Zones: east of UTC is earlier in UTC, west is later.
    {"Zulu", "2021-07-14T16:05:09Z", 1626278709},
    {"ZuluAfterBlank", "2021-07-14 16:05:09Z", 1626278709},
    {"EastColon", "2021-07-14T16:05:09+02:00", 1626271509},
    {"EastCompact", "2021-07-14T16:05:09+0200", 1626271509},
    {"ExifWithZone", "2021:07:14 16:05:09+02:00", 1626271509},
    {"WestHalfHour", "2021-07-14T16:05:09-05:30", 1626298509},
    {"WestCompactIntoNextDay", "2021-07-14T16:05:09-0930", 1626312909},
    {"ZeroOffsetWest", "2021-07-14T16:05:09-00:00", 1626278709},
    {"EastBackIntoLastYear", "2021-01-01T01:00:00+02:00", 1609455600},
    {"WestOnIntoNextYear", "2020-12-31T23:00:00-02:00", 1609462800},
    {"WidestEastAtEpoch", "1970-01-01T00:00:00+23:59", -86340},
    // White space and the NUL padding of fixed-size camera fields.
    {"Blanks", "  2021:07:14 16:05:09  ", 1626278709},
    {"TabsAndNewline", "\t2021:07:14 16:05:09\r\n", 1626278709},
    {"NulPadding", "2021:07:14 16:05:09\0\0\0\0"s, 1626278709},
    {"BlankThenNulPadding", "2021:07:14 16:05:09 \0\0"s, 1626278709},
    {"DateAloneTrailingBlank", "2021-07-14 ", 1626220800},
    // The epoch and times around it.
    {"EpochExif", "1970:01:01 00:00:00", 0},
    {"EpochDate", "1970-01-01", 0},
    {"EpochZulu", "1970-01-01T00:00:00Z", 0},
    {"SecondBeforeEpoch", "1969-12-31T23:59:59Z", -1},
    {"MoonLanding", "1969:07:20 20:17:40", -14182940},
    {"Year1900", "1900-01-01 00:00:00", -2208988800},
    // Leap days and the leap second.
    {"LeapDay2000", "2000-02-29", 951782400},
    {"LeapDay2024", "2024:02:29 12:00:00", 1709208000},
    {"LeapDay1600", "1600-02-29", -11670998400},
    {"LeapSecond", "2016-12-31T23:59:60Z", 1483228800},
    // The ends of the year range, and past 32 bits.
    {"PastInt32", "2038-01-19T03:14:08Z", 2147483648},
    {"FirstYear", "0001-01-01T00:00:00Z", -62135596800},
    {"FirstYearEastOfUtc", "0001-01-01T00:00:00+01:00", -62135600400},
    {"LastSecond", "9999-12-31T23:59:59Z", 253402300799},
    {"LastSecondWestOfUtc", "9999:12:31 23:59:59-14:00", 253402351199},
};

class TimeAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(TimeAccepted, StoresSecondsSinceEpoch) {
  // Starts at a value no row expects, so a parser that returns true without storing anything
  // fails, even on the epoch rows whose answer is 0.
  long seconds = 0x5eed;
  // Stops here on a refusal, since comparing an unset result would only add noise.
  ASSERT_TRUE(DAXI::CONTENT_EXTRACT::GetTimeFromString(&seconds, GetParam().text));
  EXPECT_EQ(seconds, GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Texts, TimeAccepted, testing::ValuesIn(kAccepted), CaseName());

struct RejectedCase {
  const char* name;
  std::string text;
  friend void PrintTo(const RejectedCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
  }
};

// Each row breaks one rule next to a form that is accepted: 1900-02-29 fails where 2000-02-29
// passes, second 61 fails where 60 passes, and "T" may join a dashed date but not one with colons.
// NULs may only pad the end, so text after one is refused. LeadingNul is written as two literals
// because "\0" directly before "2021" would be read as the octal escape \020.
const std::vector<RejectedCase> kRejected = {
    {"Empty", ""},
    {"OnlyBlanks", "   "},
    {"OnlyNuls", "\0\0\0\0"s},
    // Camera placeholders.
    {"ZeroPlaceholder", "0000:00:00 00:00:00"},
    {"BlankPlaceholder", "    :  :     :  :  "},
    {"ColonsOnly", "::  ::"},
    // Out-of-range fields.
    {"YearZero", "0000-01-01"},
    {"MonthZero", "2021:00:10 00:00:00"},
    {"Month13", "2021:13:01 00:00:00"},
    {"DayZero", "2021:01:00 00:00:00"},
    {"Day32", "2021:01:32 00:00:00"},
    {"April31", "2021-04-31"},
    {"February29NonLeap", "2021:02:29"},
    {"February29Century", "1900-02-29"},
    {"February30Leap", "2024-02-30"},
    {"Hour24", "2021:01:01 24:00:00"},
    {"Minute60", "2021:01:01 23:60:00"},
    {"Second61", "2021:01:01 23:59:61"},
    {"ZoneHour24", "2021-07-14T16:05:09+24:00"},
    {"ZoneMinute60", "2021-07-14T16:05:09+02:60"},
    // Malformed fields and separators.
    {"TwoDigitYear", "21-07-14"},
    {"FiveDigitYear", "12021-07-14"},
    {"SignedYear", "+2021-07-14"},
    {"OneDigitMonth", "2021-7-14"},
    {"MixedSeparators", "2021:07-14 16:05:09"},
    {"ExifDateWithT", "2021:07:14T16:05:09"},
    {"DashedTime", "2021-07-14 16-05-09"},
    {"NoSeconds", "2021:07:14 16:05"},
    {"TWithoutTime", "2021-07-14T"},
    {"TwoBlanks", "2021-07-14  16:05:09"},
    {"BlankInField", "2021:07:14 16: 5:09"},
    {"NonAsciiDigit", "2021-07-1\xd9\xa4"},
    {"LeadingNul",
     "\0"
     "2021-07-14"s},
    // Malformed fractions and zones.
    {"DotWithoutDigits", "2021-07-14T16:05:09."},
    {"TwoFractions", "2021-07-14T16:05:09.123.456"},
    {"CommaFraction", "2021-07-14T16:05:09,5"},
    {"HoursOnlyZone", "2021-07-14T16:05:09+02"},
    {"ShortZoneHour", "2021-07-14T16:05:09+2:00"},
    {"ShortZoneMinute", "2021-07-14T16:05:09+02:0"},
    {"LowerCaseZulu", "2021-07-14T16:05:09z"},
    {"BlankBeforeZone", "2021-07-14T16:05:09 Z"},
    {"TwoZones", "2021-07-14T16:05:09Z+01:00"},
    {"ZoneOnDateAlone", "2021-07-14Z"},
    {"NamedZone", "2021-07-14 16:05:09 UTC"},
    // Any other trailing text.
    {"TrailingLetter", "2021:07:14 16:05:09x"},
    {"TrailingMeridiem", "2021:07:14 16:05:09 PM"},
    {"TextAfterNul", "2021:07:14 16:05:09\0junk"s},
    {"SecondDate", "2021:07:14 16:05:09\n2021:07:14 16:05:09"},
};

class TimeRejected : public testing::TestWithParam<RejectedCase> {};

// Checks the return value only; what a refused text leaves in `seconds` is not pinned down here.
TEST_P(TimeRejected, ReturnsFalse) {
  long seconds = 0;
  EXPECT_FALSE(DAXI::CONTENT_EXTRACT::GetTimeFromString(&seconds, GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, TimeRejected, testing::ValuesIn(kRejected), CaseName());

// A text without a zone is UTC whatever the process's zone says; mktime-based parsing fails here.
TEST(TimeFromString, IgnoresProcessTimeZone) {
  // The pointer may go stale once setenv changes TZ, so the text is copied now and `saved` serves
  // afterwards only to tell a variable that was unset from one that was empty.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  // In a POSIX TZ text the sign is reversed: "-05:30" lies east of UTC, so a parser using local
  // time would come out 19800 s too low, at 1626258909. The environment belongs to the whole
  // process, so no other thread may be running here.
  setenv("TZ", "XST-05:30", 1);
  tzset();
  long seconds = 0;
  // The outcome is kept and asserted only after TZ is restored, because a failing ASSERT_TRUE
  // returns at once and would leave the changed zone to later tests.
  const bool parsed = DAXI::CONTENT_EXTRACT::GetTimeFromString(&seconds, "2021:07:14 16:05:09");
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone.
  tzset();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(seconds, 1626278709);
}

// Parsing that kept a shared buffer (strptime into a static tm, gmtime) mixes up results here.
TEST(TimeFromString, GivesEachThreadItsOwnResult) {
  // One counter per thread, sized before any thread starts, so the threads write to separate
  // elements and need no lock.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&wrong, t] {
      for (int round = 0; round < 500; ++round) {
        // Each thread starts elsewhere in the table, so neighbours parse different texts.
        for (size_t i = 0; i < kAccepted.size(); ++i) {
          // At i = 0 the four threads read rows 0, 7, 14 and 21; the remainder wraps the index, so
          // each thread still covers the whole table in every round.
          const AcceptedCase& c = kAccepted[(i + t * 7) % kAccepted.size()];
          long seconds = 0;
          if (!DAXI::CONTENT_EXTRACT::GetTimeFromString(&seconds, c.text) || seconds != c.seconds) {
            // Mismatches are counted, not asserted, so a broken parser yields one failure instead
            // of thousands.
            ++wrong[t];
          }
        }
      }
    });
  }
  // Joining must come before `wrong` is read, and before `threads` is destroyed, since destroying
  // a joinable std::thread ends the process.
  for (std::thread& thread : threads) thread.join();
  // Comparing the whole vector shows which threads went wrong and how often.
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
