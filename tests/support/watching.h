// daxi-extract --index --watch in the background, and waiting for what it does by itself.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

// Waits for a condition that a program reaches by itself; false if it never does.
bool eventually(const std::function<bool()>& condition, double seconds = 20);

// The watch of `program` with `plugin`, printing what it reads; its output in dir/out.jsonl and
// dir/err.txt, the index dir/index.db unless `db` says. `prefix` runs the program (in a
// namespace, as another user). Killed when it goes, unless stopped or ended before.
class Watching {
 public:
  Watching(const std::string& program, const std::string& plugin, const TempDir& dir,
           const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
           const std::string& db = "");
  ~Watching();
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // Once the first scan is done and the watch is on.
  bool ready() const;
  // Sends the signal and returns the exit status, or -1 when it did not end in time.
  int stop(int signal = SIGTERM);
  // The exit status once the program ends by itself, or -1 when it does not in time.
  int ended(double seconds = 20);

  std::string err() const { return read_file(err_); }
  std::string out() const { return read_file(out_); }
  // The lines printed for a path: one per time it was read.
  int reads_of(const std::string& path) const;
  const std::string& db() const { return db_; }
  pid_t pid() const { return pid_; }

 private:
  std::string db_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};
