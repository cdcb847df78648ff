// One run of the program: tasks from the walk or a stream through the workers, out to standard
// output, the summary and, with --index, the database.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "index.h"
#include "inputs.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "scheduler.h"
#include "worker.h"

namespace daxi::host {

// Standard output went away (a pipe's reader ended): the run ends quietly, as filters do.
struct OutputClosed {};

class Run {
 public:
  // `index` may be null; `stop` is the flag that signals set.
  Run(const Options& options, const WorkerSetup& setup, Index* index,
      const volatile sig_atomic_t* stop);

  // Walks the roots; with an index, the rows of files gone from them are removed after a walk
  // that was not stopped.
  void scan(const std::vector<std::string>& roots);
  // Paths read from standard input.
  void stream(int fd);
  // These files, each checked against the index.
  void read(const std::vector<std::string>& paths);

  bool stopped() const { return scheduler_.stopped(); }
  // A root came back (a share mounted again): workers that started without it cannot read it.
  void restart_workers() { scheduler_.end_workers(); }
  // A line of its own on standard error, unless quiet.
  void say(const std::string& line);
  // Clears the progress line; the summary, unless quiet.
  void finish(bool quiet);
  bool all_ok() const { return report_.all_ok(); }

 private:
  bool accept(Task& task);
  void emit(Task& task);
  void write(const std::string& text);
  void done();

  const Options& options_;
  const WorkerSetup& setup_;
  Index* index_;
  bool print_;
  unsigned columns_;  // of the terminal on standard output, 0 when it is none
  TaskWriter writer_;
  RunReport report_;
  Scheduler scheduler_;
  bool header_written_ = false;
  std::vector<std::string> unwalked_;  // paths the walk could not look into: their rows stay
  std::vector<std::string> roots_;     // of the scan in progress
};

// Writes to standard output; throws OutputClosed or std::runtime_error when it fails.
void write_output(const std::string& text);

}  // namespace daxi::host
