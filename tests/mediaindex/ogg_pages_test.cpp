// The audio reader's search for an Ogg stream's last page against TagLib's own (File::rfind of
// "OggS"), on files with the capture pattern where TagLib's kilobyte steps meet it: inside a
// step, across two (which TagLib does not see), in the last bytes, beyond a page's reach.
#include "ogg_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "read_stream.h"
#include "test_files.h"

namespace {

using test_support::operator<<;

// The file as TagLib's searches see it, without a format's parsing.
class RawFile : public TagLib::File {
 public:
  explicit RawFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

struct PageCase {
  const char* name;
  long length;
  // Where the capture pattern is written, counted back from the end when negative.
  std::vector<long> captures;
};

// TagLib's first step starts a kilobyte and the pattern's length before the end: a pattern
// written at `length + 4 - 1024 * k - 2` straddles the border of steps k and k + 1.
constexpr long across(long length, long k) { return length + 4 - 1024 * k - 2; }

const PageCase kCases[] = {
    {"InTheLastStep", 100'000, {500, -300}},
    {"AtTheVeryEnd", 100'000, {500, -4}},
    {"TwoInTheLastStep", 100'000, {-900, -200}},
    {"FortyKilobytesBack", 200'000, {1'000, -40'000}},
    {"AcrossTwoStepsIsNotSeen", 100'000, {-5'000, across(100'000, 3) - 100'000}},
    {"AcrossTheFirstStep", 100'000, {-3'000, across(100'000, 1) - 100'000}},
    {"OnlyBeyondAPagesReach", 300'000, {1'000}},
    {"NoneAtAll", 150'000, {}},
    {"SmallFile", 700, {10, 300}},
    {"SmallFileAtTheStart", 900, {0}},
    {"FileOfThePatternAlone", 4, {0}},
    {"EmptyFile", 0, {}},
};

class OggPagesTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(OggPagesTest, FindsTheLastPageWhereTagLibDoes) {
  const PageCase& c = GetParam();
  // Digits never make the pattern.
  std::string bytes(static_cast<size_t>(c.length), '0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>('0' + (i * 7 + i / 13) % 10);
  for (const long at : c.captures) {
    const long from = at < 0 ? c.length + at : at;
    bytes.replace(static_cast<size_t>(from), 4, "OggS");
  }
  TempDir dir;
  const std::string path = dir.write("stream.ogg", bytes);
  daxi::media::ReadStream stream(path);
  RawFile file(&stream);
  const long taglib = file.rfind("OggS");
  const long ours = daxi::media::last_page_offset(file);
  if (ours == daxi::media::kBeyondLastPage) {
    // Only where TagLib's answer lies before the bytes a page can reach.
    EXPECT_LT(taglib, c.length - daxi::media::kLongestOggPage - 1024);
  } else {
    EXPECT_EQ(ours, taglib);
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, OggPagesTest, ::testing::ValuesIn(kCases), CaseName());

// The case of that name holds what it says: TagLib passes over the pattern across two steps and
// finds the one before it, and so does the search here.
TEST(OggPagesTest, APatternAcrossTwoStepsIsPassedOver) {
  const long length = 100'000;
  std::string bytes(static_cast<size_t>(length), '1');
  bytes.replace(static_cast<size_t>(length - 5'000), 4, "OggS");
  bytes.replace(static_cast<size_t>(across(length, 3)), 4, "OggS");
  TempDir dir;
  daxi::media::ReadStream stream(dir.write("across.ogg", bytes));
  RawFile file(&stream);
  EXPECT_EQ(file.rfind("OggS"), length - 5'000);
  EXPECT_EQ(daxi::media::last_page_offset(file), length - 5'000);
}

}  // namespace
