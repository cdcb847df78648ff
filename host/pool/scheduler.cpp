#include "pool/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "pool/kind.h"
#include "pool/plugin.h"

namespace daxi::host {
namespace {

// Items held between the next one to emit and the last one read: bounds memory when one file
// is slow while the others race ahead.
const size_t kWindow = 4096;
// Large enough that a pipe round trip is nothing beside the calls, small enough to share out:
// the calls a batch holds, each video counted twice, since a video takes several times as long
// as a photo or a song; otherwise the last batches of videos leave the other workers idle. (Four
// times made a run of videos alone slower at -j 15: the program sent too many batches.)
const size_t kMaxBatch = 32;
const size_t kVideoWeight = 2;
// Tasks taken from the input between two looks at the workers' replies.
const size_t kTake = 128;
const int kStartupSeconds = 60;
// How long the rest of a reply that began arriving may take.
const int kReplyEndSeconds = 5;
// Workers in a row that may end on their own before their first file.
const unsigned kMaxEarlyEnds = 3;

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

// Under too small a --max-memory a worker fails wherever it first runs out, crash or not: that
// is the reason to give.
WorkerStartError start_error(const std::string& failure, unsigned max_memory_mb) {
  const std::string too_small = max_memory_problem(max_memory_mb);
  return WorkerStartError(too_small.empty() ? failure : too_small);
}

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  return buffer;
}

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

Scheduler::Scheduler(WorkerSetup setup, unsigned jobs, double timeout_seconds,
                     std::function<void(Task&)> emit)
    : setup_(std::move(setup)),
      jobs_(std::max(jobs, 1u)),
      timeout_seconds_(timeout_seconds),
      emit_(std::move(emit)) {}

Scheduler::~Scheduler() {
  end_workers();
  finish_load();
}

void Scheduler::end_workers() {
  // Idle workers leave when their input closes; busy ones only here, on the way out of an error.
  for (const auto& worker : workers_) {
    if (worker->pid > 0 && !worker->batch.empty()) kill(worker->pid, SIGKILL);
    close_fd(&worker->request_fd);
  }
  for (const auto& worker : workers_) {
    int status = 0;
    if (worker->pid > 0) waitpid(worker->pid, &status, 0);
    close_fd(&worker->reply_fd);
  }
  workers_.clear();
  reap_retired(true);
}

void Scheduler::run(InputSource& input) {
  for (;;) {
    taking_ = false;
    if (stopped()) {
      drop_pending();
    } else if (!input.done() && window_.size() < kWindow) {
      std::vector<Task> tasks;
      // A few at a time, replies read in between: the workers start on the first files while the
      // rest is taken, and get more before they run out.
      const size_t room = kWindow - window_.size();
      const size_t limit = std::min(room, kTake);
      input.take(limit, &tasks);
      // Up to a bound short of the room: more may be read already.
      taking_ = limit < room && tasks.size() == limit;
      for (Task& task : tasks) add(std::move(task));
    }
    // Under --max-memory, here and before any worker is forked, so that one figure fits them all
    // and no thread's malloc arena (64 MiB of address space) is copied into theirs.
    if (load_wanted_ && !loaded_ && setup_.max_memory_mb > 0) start_load(false);
    dispatch();
    // Otherwise after the first workers are forked, since none may be forked while it loads.
    if (load_wanted_ && !loaded_ && !loading_.joinable() && !held_.empty()) start_load(true);
    emit_ready();
    if ((stopped() || input.done()) && window_.empty()) return;
    // A walk or a list is read only here, and may have nothing in flight to wake a wait: a run
    // of failures that needed no call leaves the window empty. With room, take more first.
    if (!stopped() && !input.done() && window_.size() < kWindow) {
      // More is there to take: the replies that came meanwhile are read without waiting.
      if (taking_) {
        wait(input, false);
        continue;
      }
      if (input.wait_fd() < 0) continue;
    }
    // What is written so far reaches a pipeline's next step before the wait.
    std::fflush(stdout);
    wait(input, true);
  }
}

void Scheduler::add(Task task) {
  const uint64_t index = first_ + window_.size();
  const bool to_call = task.reason.empty();
  const bool needs_avformat = task.avformat == Avformat::kAlways;
  window_.push_back(Slot{std::move(task), !to_call, false, needs_avformat});
  if (!to_call) return;
  if (needs_avformat) load_wanted_ = true;
  queue_of(index).push_back(index);
}

void Scheduler::drop_pending() {
  for (std::deque<uint64_t>* queue : {&pending_, &maybe_, &held_}) {
    for (const uint64_t index : *queue) {
      slot(index).done = true;
      slot(index).dropped = true;
    }
    queue->clear();
  }
}

void Scheduler::dispatch() {
  for (Worker* target = next_target(); target != nullptr; target = next_target()) send(*target);
  // Forked while the older ones still work, as many as the files waiting for them need, one at
  // a time so that replies are read between forks; sent files once one of those leaves.
  const size_t wanted =
      std::min<size_t>(jobs_, (held_.size() + maybe_.size() + kMaxBatch - 1) / kMaxBatch);
  if (loaded_ && count_loaded() < wanted && count_loaded() < workers_.size()) spawn();
}

Scheduler::Worker* Scheduler::next_target() {
  const size_t loaded = count_loaded();
  for (size_t i = 0; i < workers_.size();) {
    Worker& worker = *workers_[i];
    if (loaded_ && !worker.avformat && worker.batch.empty() &&
        (available(worker) == 0 || loaded >= jobs_)) {
      retire(worker);
    } else {
      ++i;
    }
  }
  if (count_busy() < jobs_) {
    // Those with libavformat first, so that the others can leave.
    Worker* idle = nullptr;
    for (const auto& worker : workers_) {
      if (worker->batch.empty() && available(*worker) > 0 &&
          (idle == nullptr || (worker->avformat && !idle->avformat))) {
        idle = worker.get();
      }
    }
    if (idle != nullptr) return idle;
    // While libavformat loads, a worker forked for audio alone is worth its start only with a
    // batch of it to read: the workers forked after the load read the rest.
    const bool for_maybe = !maybe_.empty() && (loaded_ || !load_wanted_ ||
                                               maybe_.size() >= kMaxBatch * workers_.size());
    const bool for_new = !pending_.empty() || for_maybe || (!held_.empty() && loaded_);
    if (for_new && (loaded_ ? loaded : workers_.size()) < jobs_) return &spawn();
  }
  // A worker halfway through its batch gets the next one now, so that it does not wait while
  // the program writes output or the index; near the end, with batches of one, none is queued.
  // The least busy first.
  Worker* target = nullptr;
  size_t least = 0;
  for (const auto& worker : workers_) {
    const size_t count = available(*worker);
    if (count == 0 || worker->batch.empty()) continue;
    const size_t load = load_of(*worker);
    if (load <= batch_weight(*worker) / 2 && (target == nullptr || load < least)) {
      target = worker.get();
      least = load;
    }
  }
  return target;
}

size_t Scheduler::batch_weight(const Worker& worker) const {
  return std::clamp<size_t>(available(worker) / jobs_, 1, kMaxBatch);
}

size_t Scheduler::weight(uint64_t index) const {
  return window_[index - first_].task.kind == "video" ? kVideoWeight : 1;
}

size_t Scheduler::load_of(const Worker& worker) const {
  size_t load = 0;
  for (const uint64_t index : worker.batch) load += weight(index);
  return load;
}

void Scheduler::send(Worker& worker) {
  const size_t most = batch_weight(worker);
  const bool was_idle = worker.batch.empty();
  std::vector<std::string_view> paths;
  for (size_t load = 0; load < most && available(worker) > 0;) {
    worker.batch.push_back(take_next(worker));
    paths.push_back(slot(worker.batch.back()).task.path);
    load += weight(worker.batch.back());
  }
  const size_t count = paths.size();
  if (was_idle && worker.ready) worker.started = Clock::now();
  if (!write_all(worker.request_fd, encode_batch(paths))) {
    // It died: the paths just sent go to another worker. The replies it wrote before, still in
    // its pipe, are read to their end first, so that the file reported is the one it died on.
    for (size_t i = 0; i < count; ++i) {
      queue_again(worker.batch.back());
      worker.batch.pop_back();
    }
    // Its requests' end is closed only as it exits; killed, it ends its replies for certain.
    kill(worker.pid, SIGKILL);
    while (read_replies(worker)) {
    }
  }
}

size_t Scheduler::available(const Worker& worker) const {
  return pending_.size() + (may_take_maybe(worker) ? maybe_.size() : 0) +
         (worker.avformat ? held_.size() : 0);
}

uint64_t Scheduler::take_next(const Worker& worker) {
  std::deque<uint64_t>* queue = nullptr;
  for (std::deque<uint64_t>* other : {&pending_, &maybe_, &held_}) {
    const bool allowed = other == &pending_ || (other == &maybe_ && may_take_maybe(worker)) ||
                         (other == &held_ && worker.avformat);
    if (allowed && !other->empty() && (queue == nullptr || other->front() < queue->front())) {
      queue = other;
    }
  }
  const uint64_t index = queue->front();
  queue->pop_front();
  return index;
}

// Taken back in the reverse order of sending, so that each queue stays in input order.
void Scheduler::queue_again(uint64_t index) { queue_of(index).push_front(index); }

std::deque<uint64_t>& Scheduler::queue_of(uint64_t index) {
  const Slot& queued = slot(index);
  if (queued.needs_avformat) return held_;
  return queued.task.avformat == Avformat::kMaybe ? maybe_ : pending_;
}

void Scheduler::hold(uint64_t index) {
  slot(index).needs_avformat = true;
  load_wanted_ = true;
  held_.insert(std::upper_bound(held_.begin(), held_.end(), index), index);
}

size_t Scheduler::count_busy() const {
  return std::count_if(workers_.begin(), workers_.end(),
                       [](const auto& worker) { return !worker->batch.empty(); });
}

size_t Scheduler::count_loaded() const {
  return std::count_if(workers_.begin(), workers_.end(),
                       [](const auto& worker) { return worker->avformat; });
}

void Scheduler::retire(Worker& worker) {
  close_fd(&worker.request_fd);
  close_fd(&worker.reply_fd);
  retired_.push_back(worker.pid);
  workers_.erase(std::find_if(workers_.begin(), workers_.end(),
                              [&](const auto& w) { return w.get() == &worker; }));
}

void Scheduler::reap_retired(bool block) {
  for (size_t i = 0; i < retired_.size();) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(retired_[i], &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) {
      ++i;
    } else {
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void Scheduler::start_load(bool in_thread) {
  if (in_thread) load_done_fd_ = eventfd(0, EFD_CLOEXEC);
  if (load_done_fd_ < 0) {
    load_avformat();
    loaded_ = true;
    return;
  }
  // Signals stay with the main thread, whose poll they end.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  loading_ = std::thread([fd = load_done_fd_] {
    load_avformat();
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Scheduler::finish_load() {
  if (!loading_.joinable()) return;
  loading_.join();
  close_fd(&load_done_fd_);
  loaded_ = true;
}

void Scheduler::wait(InputSource& input, bool block) {
  std::vector<pollfd> fds;
  std::vector<Worker*> polled;
  int timeout_ms = -1;
  const Clock::time_point now = Clock::now();
  for (const auto& worker : workers_) {
    if (worker->batch.empty() && worker->ready) continue;
    fds.push_back(pollfd{worker->reply_fd, POLLIN, 0});
    polled.push_back(worker.get());
    const double limit = worker->ready ? timeout_seconds_ : kStartupSeconds;
    if (limit > 0) {
      const auto deadline = worker->started + std::chrono::duration<double>(limit);
      const double left_ms = std::chrono::duration<double, std::milli>(deadline - now).count();
      const int ms = static_cast<int>(std::ceil(std::max(left_ms, 0.0)));
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
  }
  // Only once what was read is taken, so that the input is read no faster than it is taken.
  const bool poll_input =
      block && !stopped() && !input.done() && input.wait_fd() >= 0 && window_.size() < kWindow;
  if (poll_input) fds.push_back(pollfd{input.wait_fd(), POLLIN, 0});
  const bool poll_load = load_done_fd_ >= 0;
  if (poll_load) fds.push_back(pollfd{load_done_fd_, POLLIN, 0});

  if (poll(fds.data(), fds.size(), block ? timeout_ms : 0) < 0) {
    if (errno == EINTR) return;
    throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  }
  reap_retired(false);
  if (poll_load && fds.back().revents != 0) finish_load();
  if (poll_input && fds[polled.size()].revents != 0) input.read_more();
  for (size_t i = 0; i < polled.size(); ++i) {
    if (fds[i].revents != 0) read_replies(*polled[i]);
  }
  check_timeouts();
}

bool Scheduler::read_replies(Worker& worker) {
  char buffer[65536];
  const ssize_t n = read(worker.reply_fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n > 0) {
    worker.buffer.append(buffer, static_cast<size_t>(n));
    std::string payload;
    while (worker.buffer.next(&payload)) {
      if (!take_message(worker, payload)) return false;
    }
    return true;
  }
  // The end of its replies: the worker is gone, or going.
  worker_ended(worker, end_worker(worker));
  return false;
}

// False when the worker was dropped.
bool Scheduler::take_message(Worker& worker, const std::string& payload) {
  if (!worker.ready) {
    if (!payload.empty()) {
      end_worker(worker);
      throw start_error("a worker could not start: " + payload, setup_.max_memory_mb);
    }
    worker.ready = true;
    worker.started = Clock::now();
    return true;
  }
  Task outcome;
  bool wants_avformat = false;
  if (worker.batch.empty() || !decode_reply(payload, &outcome, &wants_avformat)) {
    end_worker(worker);
    replace(worker, "worker sent a garbled reply", reason::kCrashed);
    return false;
  }
  ++worker.answered;
  early_ends_ = 0;
  // One that has libavformat, and still did not read with it, gives the final word.
  if (wants_avformat && !worker.avformat) {
    hold(worker.batch.front());
  } else {
    finish(worker.batch.front(), std::move(outcome));
  }
  worker.batch.pop_front();
  worker.started = Clock::now();
  return true;
}

bool Scheduler::past_limit(const Worker& worker) const {
  const Clock::duration waited = Clock::now() - worker.started;
  if (!worker.ready) return waited >= std::chrono::seconds(kStartupSeconds);
  return timeout_seconds_ > 0 && !worker.batch.empty() &&
         waited >= std::chrono::duration<double>(timeout_seconds_);
}

bool Scheduler::read_waiting_replies(Worker& worker) {
  for (;;) {
    // The rest of a reply it began is awaited a while: the worker is only writing it.
    pollfd fd = {worker.reply_fd, POLLIN, 0};
    const int ready = poll(&fd, 1, worker.buffer.empty() ? 0 : kReplyEndSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    if (!read_replies(worker)) return false;
    if (!past_limit(worker)) return true;
  }
}

void Scheduler::check_timeouts() {
  for (size_t i = 0; i < workers_.size();) {
    Worker& worker = *workers_[i];
    // What came since the poll is read first: a file answered by the limit is no timeout.
    if (!past_limit(worker)) {
      ++i;
    } else if (!read_waiting_replies(worker)) {
      // It ended, and was dropped.
    } else if (!past_limit(worker)) {
      ++i;
    } else if (!worker.ready) {
      end_worker(worker);
      throw WorkerStartError("a worker did not start within " + std::to_string(kStartupSeconds) +
                             " s");
    } else {
      end_worker(worker);
      replace(worker, "timeout after " + seconds_text(timeout_seconds_) + " s", reason::kTimeout);
    }
  }
}

Scheduler::Worker& Scheduler::spawn() {
  // A child forked while another thread loads libraries could find the loader's lock held.
  finish_load();
  // One that would start with less room than a call needs is not forked: it would fail anywhere.
  if (const std::string too_small = max_memory_problem(setup_.max_memory_mb); !too_small.empty()) {
    throw WorkerStartError(too_small);
  }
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
    close(to_worker[1]);
    close(from_worker[0]);
    run_worker(setup_, to_worker[0], from_worker[1]);
  }
  close(to_worker[0]);
  close(from_worker[1]);
  // Its start message is awaited with the replies, so that workers start side by side.
  auto worker = std::make_unique<Worker>();
  worker->pid = pid;
  worker->avformat = loaded_;
  worker->request_fd = to_worker[1];
  worker->reply_fd = from_worker[0];
  worker->started = Clock::now();
  workers_.push_back(std::move(worker));
  return *workers_.back();
}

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

void Scheduler::worker_ended(Worker& worker, int status) {
  const std::string why = describe_exit(status);
  if (!worker.ready)
    throw start_error("a worker died while starting: " + why, setup_.max_memory_mb);
  // A file that crashes the parser costs one worker and moves the run on; a worker that ends on
  // its own before any file, again and again, would have the program fork for ever.
  if (worker.answered == 0 && !WIFSIGNALED(status) && ++early_ends_ >= kMaxEarlyEnds) {
    throw WorkerStartError(std::to_string(early_ends_) +
                           " workers in a row ended before their first file, the last: " + why);
  }
  replace(worker, why, reason::kCrashed);
}

void Scheduler::replace(Worker& worker, const std::string& error, const char* reason) {
  if (!worker.batch.empty()) {
    Task outcome;
    outcome.error = error;
    outcome.reason = reason;
    finish(worker.batch.front(), std::move(outcome));
    worker.batch.pop_front();
    while (!worker.batch.empty()) {
      queue_again(worker.batch.back());
      worker.batch.pop_back();
    }
  }
  workers_.erase(std::find_if(workers_.begin(), workers_.end(),
                              [&](const auto& w) { return w.get() == &worker; }));
}

void Scheduler::finish(uint64_t index, Task outcome) {
  Slot& done = slot(index);
  Task& task = done.task;
  task.called = outcome.called;
  task.result = outcome.result;
  task.reason = std::move(outcome.reason);
  task.error = std::move(outcome.error);
  task.attributes = std::move(outcome.attributes);
  task.log = std::move(outcome.log);
  done.done = true;
}

void Scheduler::emit_ready() {
  while (!window_.empty() && window_.front().done) {
    if (!window_.front().dropped) emit_(window_.front().task);
    window_.pop_front();
    ++first_;
  }
}

}  // namespace daxi::host
