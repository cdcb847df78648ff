// What the run tells a person on standard error: a progress line while it runs on a terminal,
// the lines it has to say in between, and a summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "common/task.h"

namespace daxi::host {

class RunReport {
 public:
  // total: the number of inputs when known in advance, else 0.
  explicit RunReport(bool show_progress);

  void set_total(uint64_t total) { total_ = total; }
  void add(const Task& task);
  // A line of its own on standard error, the progress line cleared first and drawn again after.
  void say(const std::string& line);
  // Clears the progress line; the summary goes to standard error unless quiet.
  void finish(bool quiet);

  // No file failed; unsupported ones are not failures.
  bool all_ok() const { return failed_ == 0; }
  uint64_t failed() const { return failed_; }

 private:
  using Clock = std::chrono::steady_clock;
  void show_progress(bool force);
  void clear_progress();
  double elapsed() const;

  bool progress_;
  bool progress_shown_ = false;
  uint64_t total_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point shown_;
  uint64_t done_ = 0;
  uint64_t failed_ = 0;
  uint64_t unsupported_ = 0;
  std::map<std::string, uint64_t> kinds_;
  std::map<std::string, uint64_t> failures_;
  uint64_t partial_ = 0;  // of the failures
  uint64_t skipped_folders_ = 0;
};

}  // namespace daxi::host
