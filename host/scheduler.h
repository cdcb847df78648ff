// The pool of worker processes and the order of the output. Items go out to idle workers in
// batches; replies come back in any order across workers and leave in input order. A worker that
// dies or runs past the timeout is replaced: the file it was on is reported, the rest of its
// batch goes to another worker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "inputs.h"
#include "output.h"
#include "wire.h"
#include "worker.h"

namespace daxi::host {

// A worker could not load the plug-in or enter the sandbox: the run cannot start.
struct WorkerStartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One path's outcome, ready for standard output.
struct Finished {
  std::string path;
  bool ok = false;
  bool folder = false;  // a folder the walk skipped
  std::string reason;
  std::string text;
};

// Where the run's items come from: a list made in advance or a stream read as it comes.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Moves up to `limit` items that are ready into *items, without waiting.
  virtual void take(size_t limit, std::vector<InputItem>* items) = 0;
  // True once every item has been taken.
  virtual bool done() const = 0;
  // A descriptor to wait on for more items, or -1.
  virtual int wait_fd() const = 0;
  // Called when wait_fd() is readable.
  virtual void read_more() = 0;
};

class Scheduler {
 public:
  Scheduler(WorkerSetup setup, unsigned jobs, double timeout_seconds,
            std::function<void(const Finished&)> emit);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Returns when every item is out; throws WorkerStartError when a worker cannot start, and
  // std::runtime_error when the output or the input fails.
  void run(InputSource& input);

 private:
  using Clock = std::chrono::steady_clock;

  struct Slot {
    InputItem item;
    bool done = false;
    Finished finished;
  };
  struct Worker {
    pid_t pid = -1;
    int request_fd = -1;
    int reply_fd = -1;
    std::deque<uint64_t> batch;  // sent and not answered yet; the front is in the works
    Clock::time_point started;   // when the front began
    MessageBuffer buffer;
  };

  void add(InputItem item);
  void dispatch();
  void wait(InputSource& input);
  void emit_ready();
  void read_replies(Worker& worker);
  void check_timeouts();
  Worker& spawn();
  // Kills and reaps the worker; returns its wait status.
  int end_worker(Worker& worker);
  // Reports the worker's current file with `error`, queues the rest of its batch again, and
  // drops the worker.
  void replace(Worker& worker, const std::string& error, const std::string& reason);
  void finish(uint64_t index, bool ok, const std::string& reason, std::string text);
  void finish_error(uint64_t index, const std::string& error, const std::string& reason);
  Slot& slot(uint64_t index) { return window_[index - first_]; }

  WorkerSetup setup_;
  unsigned jobs_;
  double timeout_seconds_;
  std::function<void(const Finished&)> emit_;
  EntryWriter writer_;

  std::deque<Slot> window_;  // items from the next one to emit on
  uint64_t first_ = 0;       // the index of window_.front()
  std::deque<uint64_t> pending_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace daxi::host
