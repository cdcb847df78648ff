#include "pool/run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pool/kind.h"
#include "pool/shard.h"

namespace daxi::host {
namespace {

// How long a scan of roots with rows runs before their rows are counted for its total.
const std::chrono::seconds kCountRowsAfter(1);

bool wanted_kind(const RunSettings& settings, const std::string& kind) {
  if (kind == "other") return !settings.skip_unsupported && settings.kinds.empty();
  return settings.kinds.empty() ||
         std::find(settings.kinds.begin(), settings.kinds.end(), kind) != settings.kinds.end();
}

// Output on the terminal shows the progress by itself, and a progress line would cut into it.
bool show_progress(const RunSettings& settings, bool print) {
  return !settings.quiet && isatty(STDERR_FILENO) && (!print || !isatty(STDOUT_FILENO));
}

// Counts a first scan's files beside the walk, in a thread of its own. A thread's start and end
// are work in the sanitizers' allocators that a fork must not cut: the thread has started when
// this is made, and ends only when this goes, after the scan's last fork.
class FileCounter {
 public:
  explicit FileCounter(std::function<void(const std::atomic<bool>& stop)> count) {
    thread_ = std::thread([this, count] {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
      }
      changed_.notify_all();
      count(stop_);
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_.load(); });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }

  ~FileCounter() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace

void write_output(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::ferror(stdout)) {
    if (errno == EPIPE) throw OutputClosed();
    throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

Run::Run(const RunSettings& settings, const WorkerSetup& setup, Index* index,
         const volatile sig_atomic_t* stop)
    : settings_(settings),
      setup_(setup),
      index_(index),
      print_(index == nullptr || settings.print),
      columns_(terminal_columns(STDOUT_FILENO)),
      writer_(settings.format, columns_),
      report_(show_progress(settings, print_)),
      scheduler_(setup, settings.jobs, settings.timeout_seconds,
                 [this](Task& task) { emit(task); }),
      listed_(settings_.rules, settings_.read_roots) {
  scheduler_.set_stop_flag(stop);
  if (index_ == nullptr && !settings.read_stdin && show_progress(settings, print_)) {
    // A first pass that only counts, so that the progress line has a total.
    PathWalker counter(
        settings.roots, [](const std::string&) {}, &settings_.rules);
    uint64_t total = 0;
    for (Task task; counter.next(&task);) total += accept(task) ? 1 : 0;
    report_.set_total(total);
  }
}

// The kind is told once, here; a file the run does not want leaves no line, and one whose row in
// the index is up to date is not read again.
bool Run::accept(Task& task) {
  if (index_ != nullptr && settings_.read_stdin) task.path = index_path(task.path);
  if (task.folder) return true;
  if (index_ != nullptr && task.file && index_->own_file(task)) return false;
  // Told once: the kind and the use of libavformat both go by the extension; when the run wants
  // every file, only for one that is read, since an unchanged one is told by its row alone.
  const bool every_file =
      settings_.shard.count <= 1 && settings_.kinds.empty() && !settings_.skip_unsupported;
  std::string extension;
  if (!every_file) {
    extension = extension_of(task.path, setup_.config);
    task.kind = kind_of(extension);
    if (!in_shard(task.path, settings_.shard) ||
        (task.reason.empty() && !wanted_kind(settings_, task.kind))) {
      if (index_ != nullptr) index_->keep(task);
      ++handled_;
      return false;
    }
  }
  if (index_ != nullptr && task.file && !index_->needs_reading(task)) {
    if ((++handled_ & 1023) == 0) update_progress();
    return false;
  }
  if (every_file) {
    extension = extension_of(task.path, setup_.config);
    task.kind = kind_of(extension);
  }
  // Only for the files that go to the workers: an unchanged library is mostly look-ups.
  task.avformat = avformat_use(extension);
  return true;
}

void Run::write(const std::string& text) {
  if (!header_written_ && settings_.format == OutputFormat::kTable) {
    write_output(table_header(columns_));
  }
  header_written_ = true;
  write_output(text);
}

void Run::emit(Task& task) {
  // The plug-in fails a file of no known kind, and that says nothing bad of the file.
  if (task.called && task.result != 1 && task.kind == "other") task.reason = reason::kUnsupported;
  for (const std::string& line : task.log) say(line);
  if (print_) write(writer_.format(task));
  if (index_ != nullptr) {
    ++handled_;
    ++read_;
    update_progress();
    index_->record(task);
    if (task.folder ||
        (!task.file && std::find(roots_.begin(), roots_.end(), task.path) != roots_.end())) {
      unwalked_.push_back(task.path);
    }
  }
  report_.add(task);
}

void Run::update_progress() {
  if (index_ == nullptr) return;
  // The rows are counted only for a scan that lasts: an unchanged re-run is over before anyone
  // asks how far it is.
  if (!uncounted_.empty() && std::chrono::steady_clock::now() >= count_rows_at_) {
    const std::shared_ptr<Counting> counting = counting_;
    index_->count_rows_later(uncounted_, [counting](uint64_t rows) {
      counting->total += rows;
      if (--counting->left == 0) counting->done = true;
    });
    uncounted_.clear();
  }
  const uint64_t found = std::max<uint64_t>(counting_->total, handled_);
  index_->set_progress(found, counting_->done, handled_, read_);
}

bool Run::excluded(const std::string& path) { return listed_.decide(path, false).excluded; }

void Run::scan(const std::vector<std::string>& roots) {
  roots_ = roots;
  unwalked_.clear();
  std::unique_ptr<FileCounter> counter;
  if (index_ != nullptr) {
    index_->begin_scan();
    handled_ = 0;
    read_ = 0;
    counting_ = std::make_shared<Counting>();
    index_->begin_progress();
    // The total for the time left: a root's rows when it has any (a re-run reads few files
    // anew), else its files counted beside the walk from the folders' listings alone.
    std::vector<std::string> indexed;
    std::vector<std::string> new_roots;
    for (const std::string& root : roots) {
      (index_->had_rows() && index_->has_rows_below(root) ? indexed : new_roots).push_back(root);
    }
    const std::shared_ptr<Counting> counting = counting_;
    counting->left = (indexed.empty() ? 0 : 1) + (new_roots.empty() ? 0 : 1);
    counting->done = counting->left == 0;
    uncounted_ = indexed;
    count_rows_at_ = std::chrono::steady_clock::now() + kCountRowsAfter;
    if (!new_roots.empty()) {
      counter =
          std::make_unique<FileCounter>([this, counting, new_roots](const std::atomic<bool>& stop) {
            count_files(new_roots, &settings_.rules, stop, &counting->total);
            if (--counting->left == 0) counting->done = true;
          });
    }
  }
  WalkedPaths input(
      roots, [this](Task& task) { return accept(task); },
      [this](const std::string& line) { say(line); }, &settings_.rules);
  // The walk looks its files up folder by folder, each folder's names in order.
  if (index_ != nullptr) index_->set_walk_order(true);
  try {
    scheduler_.run(input);
  } catch (...) {
    if (index_ != nullptr) index_->set_walk_order(false);
    counter.reset();
    throw;
  }
  if (index_ != nullptr) index_->set_walk_order(false);
  counter.reset();
  // A stopped walk did not see every file, so what it did not see is not gone; what the rules
  // now leave out goes, though the walk did not look into it.
  if (index_ != nullptr && !stopped()) {
    const auto left_out = [this](const std::string& path) { return excluded(path); };
    for (const std::string& line : index_->remove_unseen(roots, unwalked_, left_out)) say(line);
  }
  uncounted_.clear();
  if (index_ != nullptr) index_->end_progress();
  roots_.clear();
  done();
}

// Paths named on standard input go by the rules too, matched below the --read-root that holds
// them (or "/"): a list made by find holds the same junk as a walk.
void Run::stream(int fd) {
  if (index_ != nullptr) index_->begin_scan();
  StreamedPaths input(fd, settings_.nul_separated, [this](Task& task) {
    return !excluded(index_path(task.path)) && accept(task);
  });
  scheduler_.run(input);
  // A listing says what is there, not what is gone, except for the trees it was told to list;
  // what the rules now leave out goes from those too.
  if (index_ != nullptr && !stopped()) {
    const auto left_out = [this](const std::string& path) { return excluded(path); };
    for (const std::string& line : index_->remove_unseen(settings_.listed_roots, {}, left_out)) {
      say(line);
    }
    unchecked_ = index_->count_unseen();
  }
  done();
}

void Run::read(const std::vector<std::string>& paths) {
  PathList input(paths, [this](Task& task) { return accept(task); });
  scheduler_.run(input);
  done();
}

// Between runs of a watch, what was read is committed and printed before the wait.
void Run::done() {
  if (index_ != nullptr) index_->commit();
  if (std::fflush(stdout) != 0 && errno == EPIPE) throw OutputClosed();
}

void Run::say(const std::string& line) {
  if (!settings_.quiet) report_.say(line);
}

void Run::finish(bool quiet) {
  report_.finish(quiet);
  if (index_ != nullptr && !quiet) {
    const IndexCounts& counts = index_->counts();
    std::fprintf(stderr,
                 "  index %s: %llu new, %llu changed, %llu unchanged, %llu removed, %llu failed\n",
                 settings_.index_file.c_str(), static_cast<unsigned long long>(counts.added),
                 static_cast<unsigned long long>(counts.changed),
                 static_cast<unsigned long long>(counts.unchanged),
                 static_cast<unsigned long long>(counts.removed),
                 static_cast<unsigned long long>(report_.failed()));
    if (unchecked_ > 0) {
      std::fprintf(stderr,
                   "  index %s: %llu not listed, kept unchecked (only the rows below a "
                   "--read-root that the list does not name are removed)\n",
                   settings_.index_file.c_str(), static_cast<unsigned long long>(unchecked_));
    }
  }
}

}  // namespace daxi::host
