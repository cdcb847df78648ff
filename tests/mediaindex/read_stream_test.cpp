// The audio reader's file source against the file's own bytes, read in the orders TagLib's
// parsers use: forwards, backwards a kilobyte at a time from the end as its searches for a last
// page or frame do, and jumping between the two, in the whole file and in a limited part of it.
#include "read_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "test_files.h"

namespace {

using test_support::operator<<;

// Bytes no two nearby blocks share, so that a block served from the wrong offset shows.
std::string numbered_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

struct Read {
  long at;
  unsigned long length;
};

// TagLib's File::rfind: steps of a kilobyte back from the end, the first one over the end and
// the last one to the start, short.
std::vector<Read> backwards_from_end(long length) {
  std::vector<Read> reads;
  constexpr long kStep = 1024;
  for (long offset = length + 4;;) {
    long size = kStep;
    if (offset > kStep) {
      offset -= kStep;
    } else {
      size = offset;
      offset = 0;
    }
    reads.push_back({offset, static_cast<unsigned long>(size)});
    if (offset == 0) return reads;
  }
}

struct ReadCase {
  const char* name;
  long file_size;
  long limit_start;  // -1: no limit
  long limit_end;
  std::vector<Read> (*reads)(long length);
};

class ReadStreamTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadStreamTest, GivesTheFileBytesInEveryOrder) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string bytes = numbered_bytes(static_cast<size_t>(c.file_size));
  const std::string path = dir.write("stream.bin", bytes);
  daxi::media::ReadStream stream(path);
  ASSERT_TRUE(stream.isOpen());
  std::string seen = bytes;
  if (c.limit_start >= 0) {
    stream.limit(c.limit_start, c.limit_end);
    seen = bytes.substr(static_cast<size_t>(c.limit_start),
                        static_cast<size_t>(c.limit_end - c.limit_start));
  }
  ASSERT_EQ(stream.length(), static_cast<long>(seen.size()));
  for (const Read& read : c.reads(stream.length())) {
    stream.seek(read.at, TagLib::IOStream::Beginning);
    const TagLib::ByteVector got = stream.readBlock(read.length);
    const std::string expected =
        read.at >= static_cast<long>(seen.size())
            ? std::string()
            : seen.substr(static_cast<size_t>(read.at), static_cast<size_t>(read.length));
    ASSERT_EQ(std::string(got.data(), got.size()), expected)
        << "read of " << read.length << " bytes at " << read.at;
    ASSERT_EQ(stream.tell(), read.at + static_cast<long>(expected.size()));
  }
}

std::vector<Read> forwards(long length) {
  std::vector<Read> reads;
  for (long at = 0; at < length; at += 700) reads.push_back({at, 700});
  return reads;
}

// The end first, then the start and the frames after it: as the MPEG and Ogg readers go.
std::vector<Read> end_then_start(long length) {
  std::vector<Read> reads = backwards_from_end(length);
  reads.resize(reads.size() / 2);
  for (long at = 0; at < length; at += 3000) reads.push_back({at, 10});
  reads.push_back({length - 128, 128});
  reads.push_back({length - 1500, 1500});
  reads.push_back({length - 2600, 1100});
  return reads;
}

// Steps back that reach into the first block, and reads across its end.
std::vector<Read> across_first_block(long length) {
  std::vector<Read> reads = {{5000, 1000}, {4000, 1000}, {3000, 1000}, {2000, 2500}, {4090, 20}};
  reads.push_back({length - 10, 100});
  return reads;
}

const ReadCase kCases[] = {
    {"Backwards", 100'003, -1, 0, backwards_from_end},
    {"BackwardsSmallFile", 5'000, -1, 0, backwards_from_end},
    {"BackwardsInALimitedPart", 60'001, 1'234, 50'017, backwards_from_end},
    {"Forwards", 30'000, -1, 0, forwards},
    {"EndThenStart", 70'000, -1, 0, end_then_start},
    {"EndThenStartInALimitedPart", 70'000, 333, 69'000, end_then_start},
    {"AcrossTheFirstBlock", 20'000, -1, 0, across_first_block},
};

INSTANTIATE_TEST_SUITE_P(Orders, ReadStreamTest, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
