// The shared text decoding (utf8_text.h) and the record's text rooms (record_text.h).
#include <gtest/gtest.h>

#include <string>

#include "record_text.h"
#include "utf8_text.h"

namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string bytes;
  std::string utf8;
};

TEST(Utf8OrWindows1252Test, DecodesWhatIsNotUtf8AsWindows1252) {
  const DecodeCase cases[] = {
      {"Portr\xE4tt p\xE5 Eva", "Porträtt på Eva"},
      // The 0x80 to 0x9F row, where Windows-1252 and Latin-1 differ.
      {"\x80 \x8C\x9C \x93quoted\x94 \x85", "€ Œœ “quoted” …"},
      // The five bytes it leaves unassigned become the C1 controls of their value.
      {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      // Valid UTF-8 stays as it is, even where it reads as Windows-1252 too.
      {"Porträtt", "Porträtt"},
      {"plain ASCII", "plain ASCII"},
      {"", ""},
      // A text is decoded whole: one stray byte makes all of it Windows-1252.
      {"\xC3\xA9 \xE9", "Ã© é"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(daxi::utf8_or_windows_1252(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(daxi::is_valid_utf8(daxi::utf8_or_windows_1252(c.bytes)));
  }
}

TEST(Windows1252Test, EveryByteDecodes) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = daxi::windows_1252_to_utf8(all);
  EXPECT_TRUE(daxi::is_valid_utf8(utf8));
  EXPECT_EQ(utf8.substr(0, 127), all.substr(0, 127));
  EXPECT_EQ(utf8.substr(utf8.size() - 2), "ÿ");
}

TEST(SetTextTest, DropsControlCharactersButTabAndNewline) {
  const DecodeCase cases[] = {
      {"\x14"
       "Canon",
       "Canon"},
      {"a\tb\nc\rd\x7F"
       "e\x1B",
       "a\tb\ncde"},
      // C1 controls (U+0080 to U+009F) are no text either.
      {"x\u0085y\u009Fz\u00A0", "xyz\u00A0"},
      {"\x01\x02", ""},
  };
  for (const DecodeCase& c : cases) {
    char field[16];
    daxi::media::set_text(field, c.bytes);
    EXPECT_EQ(std::string(field), c.utf8) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
