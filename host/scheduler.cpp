/*
 * Hands paths to a pool of forked worker processes over pipes and emits the results in the order
 * the paths were read, whichever worker finishes first. run loops on one thread: it tops up
 * window_ from the input, dispatch sends batches of pending_ indices to idle workers, emit_ready
 * passes on the finished front, and wait polls for replies, new input and deadlines. A worker that
 * dies, stalls or sends nonsense costs the one file it was on; the rest of its batch goes back to
 * pending_. A worker that fails while starting ends the run with WorkerStartError instead.
 */
#include "scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "kind.h"
#include "plugin.h"

namespace daxi::host {
namespace {

// Items held between the next one to emit and the last one read: bounds memory when one file
// is slow while the others race ahead.
const size_t kWindow = 4096;
// Large enough that a pipe round trip is nothing beside the calls, small enough to share out.
const size_t kMaxBatch = 32;
// Applies even when the per-file timeout is 0 and so switched off.
const int kStartupSeconds = 60;

// Takes a waitpid status. sigabbrev_np leaves out the prefix, so a segmentation fault reads
// "worker killed by signal SIGSEGV"; a signal it has no name for is given as its number.
std::string describe_exit(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    return "worker killed by signal " +
           (name != nullptr ? std::string("SIG") + name : std::to_string(signal));
  }
  if (WIFEXITED(status)) return "worker exited with status " + std::to_string(WEXITSTATUS(status));
  return "worker ended";
}

// %g drops trailing zeros: 30.0 becomes "30" and 0.5 stays "0.5".
std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  return buffer;
}

// The -1 makes a second close harmless, which matters because end_worker can run twice on one
// worker.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// At least one job, since dispatch divides by jobs_ and could start no worker with 0. writer_
// reads setup_, not the parameter, which has been moved from by then.
Scheduler::Scheduler(WorkerSetup setup, unsigned jobs, double timeout_seconds,
                     std::function<void(const Finished&)> emit)
    : setup_(std::move(setup)),
      jobs_(std::max(jobs, 1u)),
      timeout_seconds_(timeout_seconds),
      emit_(std::move(emit)),
      writer_(setup_.format, setup_.table_columns) {}

Scheduler::~Scheduler() {
  // Idle workers leave when their input closes; busy ones only here, on the way out of an error.
  for (const auto& worker : workers_) {
    // The pid check is essential: end_worker leaves -1 behind, and kill with -1 would signal every
    // process the user may signal.
    if (worker->pid > 0 && !worker->batch.empty()) kill(worker->pid, SIGKILL);
    close_fd(&worker->request_fd);
  }
  // A second pass, so that all workers have been told to leave before the first wait and they wind
  // down side by side.
  for (const auto& worker : workers_) {
    int status = 0;
    if (worker->pid > 0) waitpid(worker->pid, &status, 0);
    close_fd(&worker->reply_fd);
  }
}

void Scheduler::run(InputSource& input) {
  for (;;) {
    if (!input.done() && window_.size() < kWindow) {
      std::vector<InputItem> items;
      // Asks only for what still fits, so the window never outgrows kWindow by request and a slow
      // file at its front holds back the reading.
      input.take(kWindow - window_.size(), &items);
      for (InputItem& item : items) add(std::move(item));
    }
    dispatch();
    emit_ready();
    if (input.done() && window_.empty()) return;
    // What is written so far reaches a pipeline's next step before the wait.
    std::fflush(stdout);
    wait(input);
  }
}

void Scheduler::add(InputItem item) {
  // A path's index is its running number in the whole run. It stays valid while the window slides,
  // because emit_ready raises first_ by one for each slot it pops.
  const uint64_t index = first_ + window_.size();
  window_.push_back(Slot{std::move(item), false, Finished{}});
  const InputItem& added = window_.back().item;
  if (added.error.empty()) {
    pending_.push_back(index);
  } else {
    // Set here because finish fills in the other fields of the result but not this one. Such an
    // item never reaches a worker, yet still takes its turn in the output.
    window_.back().finished.folder = added.folder;
    finish_error(index, added.error, added.reason);
  }
}

void Scheduler::dispatch() {
  while (!pending_.empty()) {
    Worker* idle = nullptr;
    for (const auto& worker : workers_) {
      if (worker->batch.empty()) {
        idle = worker.get();
        break;
      }
    }
    if (idle == nullptr && workers_.size() < jobs_) idle = &spawn();
    if (idle == nullptr) return;

    // An even share of what is pending, within limits: with 8 jobs, 4096 pending paths give 512,
    // cut to 32; 20 give 2; 3 give 0, raised to 1. It never exceeds what is pending.
    const size_t count = std::clamp<size_t>(pending_.size() / jobs_, 1, kMaxBatch);
    std::vector<std::string_view> paths;
    for (size_t i = 0; i < count; ++i) {
      idle->batch.push_back(pending_.front());
      paths.push_back(slot(pending_.front()).item.path);
      pending_.pop_front();
    }
    idle->started = Clock::now();
    if (!write_all(idle->request_fd, encode_batch(paths))) {
      // It died while idle: no file of its own to blame.
      while (!idle->batch.empty()) {
        // From the back of the batch to the front of the queue, so 5, 6, 7 return as 5, 6, 7. The
        // batch must be empty before replace, which blames whatever file is first in it.
        pending_.push_front(idle->batch.back());
        idle->batch.pop_back();
      }
      replace(*idle, "", "");
    }
  }
}

void Scheduler::wait(InputSource& input) {
  std::vector<pollfd> fds;
  std::vector<Worker*> polled;
  // -1 lets poll wait without limit, as it does when no timeout is set.
  int timeout_ms = -1;
  const Clock::time_point now = Clock::now();
  for (const auto& worker : workers_) {
    if (worker->batch.empty()) continue;
    fds.push_back(pollfd{worker->reply_fd, POLLIN, 0});
    polled.push_back(worker.get());
    if (timeout_seconds_ > 0) {
      const auto deadline = worker->started + std::chrono::duration<double>(timeout_seconds_);
      const double left_ms = std::chrono::duration<double, std::milli>(deadline - now).count();
      // Rounded up: 0.4 ms cut to 0 would make poll return at once, over and over, until the
      // deadline had passed.
      const int ms = static_cast<int>(std::ceil(std::max(left_ms, 0.0)));
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
  }
  // With a full window the input is left out, as its unread data would wake poll each time with
  // nowhere to go.
  const bool poll_input = !input.done() && input.wait_fd() >= 0 && window_.size() < kWindow;
  if (poll_input) fds.push_back(pollfd{input.wait_fd(), POLLIN, 0});

  if (poll(fds.data(), fds.size(), timeout_ms) < 0) {
    if (errno == EINTR) return;
    throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  }
  if (poll_input && fds.back().revents != 0) input.read_more();
  for (size_t i = 0; i < polled.size(); ++i) {
    // fds and polled share their indices, the input being last. read_replies may remove its
    // worker, but the other pointers hold, since each worker is its own heap object. A hangup also
    // sets revents and is found by the read.
    if (fds[i].revents != 0) read_replies(*polled[i]);
  }
  check_timeouts();
}

void Scheduler::read_replies(Worker& worker) {
  char buffer[65536];
  const ssize_t n = read(worker.reply_fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n > 0) {
    worker.buffer.append(buffer, static_cast<size_t>(n));
    std::string payload;
    // One read may bring several replies or part of one; an incomplete one stays in the buffer for
    // the next round.
    while (worker.buffer.next(&payload)) {
      Reply reply;
      if (worker.batch.empty() || !decode_reply(payload, &reply)) {
        replace(worker, "worker sent a garbled reply", "garbled reply");
        return;
      }
      // Replies carry no index: they are matched to the batch by order alone, so one that arrives
      // with no batch open counts as garbled.
      finish(worker.batch.front(), reply.ok, reply.reason, std::move(reply.text));
      worker.batch.pop_front();
      // The clock restarts with each reply, so the timeout is per file: with 10 s, a batch of 32
      // may take up to 320 s.
      worker.started = Clock::now();
    }
    return;
  }
  // The end of its replies: the worker is gone, or going.
  const std::string why = describe_exit(end_worker(worker));
  replace(worker, why, why);
}

void Scheduler::check_timeouts() {
  if (timeout_seconds_ <= 0) return;
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::duration<double>(timeout_seconds_);
  for (size_t i = 0; i < workers_.size();) {
    Worker& worker = *workers_[i];
    if (!worker.batch.empty() && now - worker.started >= limit) {
      end_worker(worker);
      // replace erases the worker from workers_, which moves the next one to position i; hence i
      // advances only in the other branch.
      replace(worker, "timeout after " + seconds_text(timeout_seconds_) + " s", "timeout");
    } else {
      ++i;
    }
  }
}

Scheduler::Worker& Scheduler::spawn() {
  int to_worker[2];
  int from_worker[2];
  if (pipe2(to_worker, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  if (pipe2(from_worker, O_CLOEXEC) != 0) {
    close(to_worker[0]);
    close(to_worker[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Otherwise the child would hold a copy of unwritten output.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Another worker's pipe held open here would hide that worker's end from the program.
    for (const auto& other : workers_) {
      close(other->request_fd);
      close(other->reply_fd);
    }
    // Holding its own copy of the write end, the child would never see its input close.
    close(to_worker[1]);
    close(from_worker[0]);
    // Must not return in the child, as what follows is the parent's code.
    run_worker(setup_, to_worker[0], from_worker[1]);
  }
  // The parent drops the child's ends, or the reply pipe would stay open after the worker's death
  // and its end would go unnoticed.
  close(to_worker[0]);
  close(from_worker[1]);
  auto worker = std::make_unique<Worker>();
  worker->pid = pid;
  worker->request_fd = to_worker[1];
  worker->reply_fd = from_worker[0];
  workers_.push_back(std::move(worker));
  Worker& added = *workers_.back();

  pollfd ready = {added.reply_fd, POLLIN, 0};
  std::string message;
  int polled = 0;
  do {
    polled = poll(&ready, 1, kStartupSeconds * 1000);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) {
    end_worker(added);
    throw WorkerStartError("a worker did not start within " + std::to_string(kStartupSeconds) +
                           " s");
  }
  std::string failure;
  // The first message tells how the start went: empty means ready, any other text is the reason it
  // failed.
  if (!read_message(added.reply_fd, &message)) {
    failure = "a worker died while starting: " + describe_exit(end_worker(added));
  } else if (!message.empty()) {
    end_worker(added);
    failure = "a worker could not start: " + message;
  }
  if (!failure.empty()) {
    // Under too small a --max-memory a worker fails wherever it first runs out, crash or not.
    const std::string too_small = max_memory_problem(setup_.max_memory_mb);
    throw WorkerStartError(too_small.empty() ? failure : too_small);
  }
  return added;
}

// Kills, reaps and closes, but leaves the worker in workers_. Only the first call gets the real
// exit status; a later one finds pid -1 and returns 0, so callers that want the status must take
// it before replace.
int Scheduler::end_worker(Worker& worker) {
  int status = 0;
  if (worker.pid > 0) {
    // A worker whose replies ended is already dying; the signal only matters if it is not.
    kill(worker.pid, SIGKILL);
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
  }
  close_fd(&worker.request_fd);
  close_fd(&worker.reply_fd);
  return status;
}

// Blames the first file of the batch, the one being worked on, and requeues the others in order.
// No new worker starts here: dispatch spawns one when it needs it. The reference is dangling on
// return, so callers must not touch the worker again.
void Scheduler::replace(Worker& worker, const std::string& error, const std::string& reason) {
  end_worker(worker);
  if (!worker.batch.empty()) {
    finish_error(worker.batch.front(), error, reason);
    worker.batch.pop_front();
    while (!worker.batch.empty()) {
      pending_.push_front(worker.batch.back());
      worker.batch.pop_back();
    }
  }
  workers_.erase(std::find_if(workers_.begin(), workers_.end(),
                              [&](const auto& w) { return w.get() == &worker; }));
}

// Only marks the slot; the result waits there until all earlier ones are done.
void Scheduler::finish(uint64_t index, bool ok, const std::string& reason, std::string text) {
  Slot& done = slot(index);
  done.done = true;
  done.finished.path = done.item.path;
  done.finished.ok = ok;
  done.finished.reason = reason;
  done.finished.text = std::move(text);
}

// No worker supplied a text for this path, so the entry is formatted here, with the kind worked
// out from the path.
void Scheduler::finish_error(uint64_t index, const std::string& error, const std::string& reason) {
  Entry entry;
  entry.path = slot(index).item.path;
  entry.error = error;
  finish(index, false, reason, writer_.format(entry, kind_of(entry.path, setup_.config), reason));
}

// Stops at the first unfinished slot: with 1 and 2 done but 0 still running nothing goes out, and
// once 0 finishes all three do.
void Scheduler::emit_ready() {
  while (!window_.empty() && window_.front().done) {
    emit_(window_.front().finished);
    window_.pop_front();
    ++first_;
  }
}

}  // namespace daxi::host
