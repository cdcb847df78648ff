// What the media library's test programs share: running the command-line tools that make
// fixtures, and reading fixed-size record fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// A record's fixed-size text field up to its first NUL.
template <size_t kRoom>
std::string text(const char (&field)[kRoom]) {
  return std::string(field, strnlen(field, kRoom));
}

}  // namespace media_test
