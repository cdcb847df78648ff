// One run of the program: tasks from the walk or a stream through the workers, out to standard
// output, the summary and, with --index, the database.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "index/index.h"
#include "output/output.h"
#include "output/report.h"
#include "pool/inputs.h"
#include "pool/scheduler.h"
#include "pool/shard.h"
#include "pool/worker.h"

namespace daxi::host {

// What a run is asked to do.
struct RunSettings {
  std::vector<std::string> roots;  // the paths given, counted first for the progress line
  bool read_stdin = false;         // paths come from standard input instead
  bool nul_separated = false;      // there, ended by NUL rather than a newline
  // With an index, the --read-root trees that the stream lists whole: their rows of files it
  // does not name are removed.
  std::vector<std::string> listed_roots;
  std::vector<std::string> kinds;  // the kinds to read; empty for all
  bool skip_unsupported = false;   // files of no known kind leave no line
  Shard shard;
  OutputFormat format = OutputFormat::kJsonLines;
  std::string index_file;  // named in the summary
  bool print = false;      // with an index: the output lines too
  bool quiet = false;
  unsigned jobs = 1;
  double timeout_seconds = 30;          // per file; 0 means none
  PathRules rules;                      // what is not walked, read or watched
  std::vector<std::string> read_roots;  // with --stdin: what the paths' rules are matched below
};

// Standard output went away (a pipe's reader ended): the run ends quietly, as filters do.
struct OutputClosed {};

class Run {
 public:
  // `index` may be null; `stop` is the flag that signals set.
  Run(const RunSettings& settings, const WorkerSetup& setup, Index* index,
      const volatile sig_atomic_t* stop);

  // Walks the roots; with an index, the rows of files gone from them are removed after a walk
  // that was not stopped.
  void scan(const std::vector<std::string>& roots);
  // Paths read from standard input; with an index, the rows below the listed roots that the
  // stream did not name are removed, and the other rows it did not name are counted as kept.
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
  // Whether the rules leave out a path the walk did not decide on: with --stdin, or below it.
  bool excluded(const std::string& path);
  void emit(Task& task);
  void write(const std::string& text);
  void done();

  const RunSettings settings_;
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
  ListedPaths listed_;                 // decides paths that no walk reached
  // The progress that --status reads: files handed out and found by the walk, and those read.
  uint64_t handled_ = 0;
  uint64_t read_ = 0;
  // The total of a scan, counted beside it; shared with the index's writer, which may count
  // after a failed scan has ended.
  struct Counting {
    std::atomic<uint64_t> total = 0;
    std::atomic<int> left = 0;  // the counts still under way
    std::atomic<bool> done = false;
  };
  std::shared_ptr<Counting> counting_ = std::make_shared<Counting>();
  std::vector<std::string> uncounted_;  // roots whose rows are to be counted, once it is time
  std::chrono::steady_clock::time_point count_rows_at_;
  void update_progress();
  uint64_t unchecked_ = 0;  // rows a stream did not name, kept for want of roots
};

// Writes to standard output; throws OutputClosed or std::runtime_error when it fails.
void write_output(const std::string& text);

}  // namespace daxi::host
