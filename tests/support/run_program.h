// Running a program (daxi-extract, a fixture tool) from a test, and reading what it printed.
#pragma once

#include <json/value.h>
#include <json/writer.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the program (looked up on PATH when the name has no slash) with its arguments (argv[0] is
// added); `input` becomes its standard input.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "");

// Starts the program (looked up on PATH when the name has no slash), argv[0] first in `argv`, in
// the background: its standard output and error go to these files (made anew), or nowhere for
// "". Its pid, for the caller to wait for; -1 (and the calling test fails) when it could not fork.
pid_t start_program(const std::vector<std::string>& argv, const std::string& out = "",
                    const std::string& err = "");

// Every line of JSON Lines output, parsed; a line that does not parse fails the calling test.
std::vector<Json::Value> parse_lines(const std::string& out);

// Runs a shell command for fixtures; true when it exited with 0.
bool shell(const std::string& command);

// Single-quoted for the shell.
std::string shell_quoted(const std::string& text);

// The bytes of a base64 text, as daxi-extract writes a path that is not UTF-8.
std::string base64_decode(const std::string& text);
