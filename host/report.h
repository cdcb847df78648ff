// What the run tells a person on standard error: a progress line while it runs on a terminal,
// and a summary at the end.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "scheduler.h"

namespace daxi::host {

class RunReport {
 public:
  // total: the number of inputs when known in advance, else 0.
  RunReport(bool show_progress, uint64_t total, const Json::Value& config);

  void add(const Finished& finished);
  // Clears the progress line; the summary goes to standard error unless quiet.
  void finish(bool quiet);

  bool all_ok() const { return failed_ == 0; }

 private:
  using Clock = std::chrono::steady_clock;
  void show_progress(bool force);
  double elapsed() const;

  bool progress_;
  uint64_t total_;
  const Json::Value& config_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point shown_;
  uint64_t done_ = 0;
  uint64_t failed_ = 0;
  std::map<std::string, uint64_t> kinds_;
  std::map<std::string, uint64_t> failures_;
  uint64_t skipped_folders_ = 0;
};

}  // namespace daxi::host
