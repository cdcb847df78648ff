/*
 * Tallies finished tasks and keeps one progress line on standard error, redrawn in place. add()
 * updates the counters and may redraw; say() lifts the line away, prints its text and draws it
 * again. finish() ends the drawing and turns the same counters into a summary. The counters have
 * no lock, so calls from several threads must not overlap.
 */
#include "output/report.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "output/output.h"

namespace daxi::host {
namespace {

// At most ten refreshes a second.
const auto kRefresh = std::chrono::milliseconds(100);

std::string join_counts(const std::map<std::string, uint64_t>& counts) {
  std::string out;
  // The map's order sorts the names, as in "audio: 3, image: 5".
  for (const auto& [name, count] : counts) {
    if (!out.empty()) out += ", ";
    out += name + ": " + std::to_string(count);
  }
  return out;
}

std::string clock_text(double seconds) {
  // Rounded before it is split, so 3661.4 gives 1:01:01; hours run on past a day, 90000 giving
  // 25:00:00.
  const long total = std::lround(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                total % 60);
  return buffer;
}

}  // namespace

// Dated one interval back, so that the first task draws at once. This reads start_, which must
// stay declared before shown_.
RunReport::RunReport(bool show_progress) : progress_(show_progress), shown_(start_ - kRefresh) {}

void RunReport::add(const Task& task) {
  ++done_;
  if (task.folder) {
    ++skipped_folders_;
  } else {
    ++kinds_[task.kind];
  }
  // A task lands in at most one of unsupported_ and failed_, so finish() can subtract both from
  // done_ to get the successes.
  if (task.unsupported()) {
    ++unsupported_;
  } else if (!task.ok()) {
    ++failed_;
    ++failures_[task.reason];
    if (task.partial()) ++partial_;
  }
  show_progress(false);
}

void RunReport::say(const std::string& line) {
  clear_progress();
  std::fprintf(stderr, "daxi-extract: %s\n", line.c_str());
  // Forced, or the line just cleared could stay away until a later task passes the time limit.
  show_progress(true);
}

void RunReport::clear_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", stderr);
  progress_shown_ = false;
}

void RunReport::show_progress(bool force) {
  if (!progress_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - shown_ < kRefresh) return;
  shown_ = now;
  const double seconds = elapsed();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  char line[160];
  if (total_ > 0) {
    // With 200 of 1000 done in 10 s, the rate is 20 and 40 s are left. The comparison keeps the
    // unsigned subtraction from wrapping when more tasks come than the total foretold.
    const double left = rate > 0 && total_ > done_ ? static_cast<double>(total_ - done_) / rate : 0;
    std::snprintf(line, sizeof line, "%llu/%llu files, %.1f files/s, ETA %s",
                  static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                  rate, clock_text(left).c_str());
  } else {
    std::snprintf(line, sizeof line, "%llu files, %.1f files/s",
                  static_cast<unsigned long long>(done_), rate);
  }
  // A line as wide as the terminal would wrap at each refresh.
  std::string text(line);
  // Shown only on a terminal, so the width is known.
  const size_t width = terminal_columns(STDERR_FILENO);
  if (width > 0 && text.size() >= width) text.resize(width - 1);
  // The erase after the text removes the tail of a longer earlier line.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void RunReport::finish(bool quiet) {
  clear_progress();
  // A later add() or say() then draws nothing below the summary.
  progress_ = false;
  if (quiet) return;
  const double seconds = elapsed();
  std::fprintf(stderr,
               "daxi-extract: %llu paths in %.2f s (%.1f files/s): %llu ok, %llu failed, "
               "%llu unsupported\n",
               static_cast<unsigned long long>(done_), seconds,
               seconds > 0 ? static_cast<double>(done_) / seconds : 0.0,
               static_cast<unsigned long long>(done_ - failed_ - unsupported_),
               static_cast<unsigned long long>(failed_),
               static_cast<unsigned long long>(unsupported_));
  if (!kinds_.empty()) std::fprintf(stderr, "  by kind: %s\n", join_counts(kinds_).c_str());
  if (!failures_.empty()) {
    std::fprintf(stderr, "  failures: %s\n", join_counts(failures_).c_str());
  }
  if (partial_ > 0) {
    std::fprintf(stderr, "  partial: %llu (attributes kept up to an exception)\n",
                 static_cast<unsigned long long>(partial_));
  }
  if (skipped_folders_ > 0) {
    std::fprintf(stderr, "  folders skipped: %llu\n",
                 static_cast<unsigned long long>(skipped_folders_));
  }
}

double RunReport::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace daxi::host
