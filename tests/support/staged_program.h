// daxi-extract run as another user. A checkout may sit in a private folder that the user cannot
// enter, so the program, its plug-in and its libraries are copied, laid out as an install, into
// a scratch folder every user can reach.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"
#include "test_files.h"

class StagedProgram {
 public:
  // `program` is the built daxi-extract, with the plug-in and its libraries in ../lib/daxi.
  explicit StagedProgram(const std::string& program);

  // Copies a further file (a test's plug-in) beside the libraries; returns the copy's path.
  std::string add(const std::string& file) const;

  // "" when `user` can run the copy and enter `data` (the test's files); else why not, for a
  // skip message.
  std::string unreachable_by(const std::string& user, const std::string& data) const;

  // The copy of the program, and the command that runs a program as `user` (a uid) before it.
  const std::string& program() const { return program_; }
  static std::vector<std::string> as_user(const std::string& user);

  // Runs the copy as `user` (a uid) with these arguments.
  RunResult run_as(const std::string& user, const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
  std::string program_;
};
