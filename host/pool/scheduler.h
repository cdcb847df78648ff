// The pool of worker processes and the order of the output. Tasks go out to idle workers in
// batches; replies come back in any order across workers and leave in input order. A worker that
// dies or runs past the timeout is replaced: the file it was on is reported, the rest of its
// batch goes to another worker.
//
// libavformat and its hundred libraries take some 25 ms to load. Files its reader always opens
// wait until the program has loaded it, in a thread of its own, and go only to workers forked
// afterwards, which share it; the workers forked before read the others meanwhile, and leave once
// the new ones can take all.
// Files it opens now and then (audio TagLib reads) go to any worker. One forked before the load
// never loads it for itself: a file there that turns out to need it comes back with word of that,
// its outcome and log dropped, and waits, like the first kind, for a worker that has it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/task.h"
#include "pool/inputs.h"
#include "pool/wire.h"
#include "pool/worker.h"

namespace daxi::host {

// Workers cannot serve: one could not load the plug-in or enter the sandbox, or they keep ending
// before their first file. The run cannot go on.
struct WorkerStartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Scheduler {
 public:
  // `emit` gets each task once it is complete, in input order.
  Scheduler(WorkerSetup setup, unsigned jobs, double timeout_seconds,
            std::function<void(Task&)> emit);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Once *stop is set, no task is sent any more: the ones in the works are finished and emitted,
  // the others dropped.
  void set_stop_flag(const volatile sig_atomic_t* stop) { stop_ = stop; }
  bool stopped() const { return stop_ != nullptr && *stop_ != 0; }

  // Ends the workers between runs; the next run starts new ones, which confine themselves to
  // the roots as they are then.
  void end_workers();

  // Returns when every task of the input is out; the workers stay for another input. Throws
  // WorkerStartError when workers cannot serve, and std::runtime_error when the output or the
  // input fails.
  void run(InputSource& input);

 private:
  using Clock = std::chrono::steady_clock;

  struct Slot {
    Task task;
    bool done = false;
    bool dropped = false;         // never sent, and the run was stopped
    bool needs_avformat = false;  // only a worker with libavformat may read it
  };
  struct Worker {
    pid_t pid = -1;
    int request_fd = -1;
    int reply_fd = -1;
    bool ready = false;          // its start message came
    bool avformat = false;       // forked with libavformat loaded here: may take any file
    uint64_t answered = 0;       // files it replied for
    std::deque<uint64_t> batch;  // sent and not answered yet; the front is in the works
    Clock::time_point started;   // when the front began, or when the worker was forked
    MessageBuffer buffer;
  };

  void add(Task task);
  void drop_pending();
  void dispatch();
  // The worker to send files to next, or nullptr; may fork one.
  Worker* next_target();
  void send(Worker& worker);
  // What a batch sent to the worker now may hold, and what a file and its batch weigh in it.
  size_t batch_weight(const Worker& worker) const;
  size_t weight(uint64_t index) const;
  size_t load_of(const Worker& worker) const;
  // Audio that may need libavformat goes to a worker without it only until it is loaded: then
  // there are workers that read such a file once.
  bool may_take_maybe(const Worker& worker) const { return worker.avformat || !loaded_; }
  size_t available(const Worker& worker) const;
  // The next file in input order of those the worker may take.
  uint64_t take_next(const Worker& worker);
  void queue_again(uint64_t index);
  // The queue the file waits in while it is not sent.
  std::deque<uint64_t>& queue_of(uint64_t index);
  // The file a worker without libavformat found needs it: for one that has it, in input order.
  void hold(uint64_t index);
  size_t count_busy() const;
  size_t count_loaded() const;
  // Closes its requests: it ends on its own, and is reaped later.
  void retire(Worker& worker);
  void reap_retired(bool block);
  // Loads libavformat, here or in a thread; no worker is forked until that is done.
  void start_load(bool in_thread);
  // Waits for it to be loaded, if it is loading.
  void finish_load();
  // Waits for replies, the input or the next deadline; without `block`, only reads the replies
  // that are there.
  void wait(InputSource& input, bool block);
  void emit_ready();
  // Reads what the worker sent; false once it is dropped.
  bool read_replies(Worker& worker);
  bool take_message(Worker& worker, const std::string& payload);
  void check_timeouts();
  // Past the timeout on its file, or past the time to start.
  bool past_limit(const Worker& worker) const;
  // Reads the replies already in its pipe, and the rest of one begun, while it is past the limit;
  // false once it is dropped.
  bool read_waiting_replies(Worker& worker);
  Worker& spawn();
  // Kills and reaps the worker; returns its wait status.
  int end_worker(Worker& worker);
  // The worker ended, with `status` when it was reaped: its current file is reported as crashed,
  // the rest of its batch queued again, and the worker dropped.
  void worker_ended(Worker& worker, int status);
  // Reports the worker's current file with `error` and `reason` (if any), queues the rest of its
  // batch again, and drops the worker.
  void replace(Worker& worker, const std::string& error, const char* reason);
  void finish(uint64_t index, Task outcome);
  Slot& slot(uint64_t index) { return window_[index - first_]; }

  WorkerSetup setup_;
  unsigned jobs_;
  double timeout_seconds_;
  std::function<void(Task&)> emit_;

  std::deque<Slot> window_;  // tasks from the next one to emit on
  uint64_t first_ = 0;       // the index of window_.front()
  // Not sent yet, each in input order: files libavformat never reads, audio it reads only when
  // TagLib finds the file lacking, and files that need it.
  std::deque<uint64_t> pending_;
  std::deque<uint64_t> maybe_;
  std::deque<uint64_t> held_;
  bool load_wanted_ = false;  // a file came that needs libavformat
  bool taking_ = false;       // the input has more to take at once
  bool loaded_ = false;       // loaded here: workers forked since share it
  std::thread loading_;
  int load_done_fd_ = -1;  // readable once loading_ is done
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<pid_t> retired_;  // not reaped yet
  unsigned early_ends_ = 0;     // workers in a row that ended before their first file
  const volatile sig_atomic_t* stop_ = nullptr;
};

}  // namespace daxi::host
