// What the media library's test programs share: running the command-line tools that make
// fixtures, calling the library on a zeroed record, and reading fixed-size record fields.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "daxi_media_index.h"
#include "run_program.h"

namespace media_test {

// The one in tests/support, by the name these tests use.
using ::shell_quoted;

// Runs a fixture command, its output dropped; fails the calling test unless it exits with 0.
inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// What a command printed on standard output; fails the calling test unless it exits with 0.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// A record as a reader or the library's entry left it, with the result: 0 or an errno value.
struct Reading {
  int code = -1;
  std::unique_ptr<__tag_DAXI_MEDIA_INFO> info = std::make_unique<__tag_DAXI_MEDIA_INFO>();
};

// A zeroed record, then `fill`'s result.
template <typename Fill>
Reading filled_by(Fill fill) {
  Reading reading;
  memset(reading.info.get(), 0, sizeof *reading.info);
  reading.code = fill(*reading.info);
  return reading;
}

// Through the library's entry, as a host calls it.
inline Reading media_info(const std::string& path) {
  return filled_by([&](__tag_DAXI_MEDIA_INFO& info) {
    errno = 0;
    return DAXIIDX_GetMediaInfo(path.c_str(), &info) < 0 ? errno : 0;
  });
}

// A record's fixed-size text field up to its first NUL.
template <size_t kRoom>
std::string text(const char (&field)[kRoom]) {
  return std::string(field, strnlen(field, kRoom));
}

}  // namespace media_test
