// Running daxi-extract from a test, and reading what it printed.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the program with its arguments (argv[0] is added); `input` becomes its standard input.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "");

// Every line of JSON Lines output, parsed; a line that does not parse fails the calling test.
std::vector<Json::Value> parse_lines(const std::string& out);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Creates the file (and its folders) below the folder; returns its full path.
  std::string write(const std::string& name, const std::string& content = "data") const;

 private:
  std::string path_;
};

// Runs a shell command for fixtures; true when it exited with 0.
bool shell(const std::string& command);

std::string base64_decode(const std::string& text);
