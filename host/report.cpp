#include "report.h"

#include <cmath>
#include <cstdio>

#include "kind.h"

namespace daxi::host {
namespace {

// At most ten refreshes a second.
const auto kRefresh = std::chrono::milliseconds(100);

std::string join_counts(const std::map<std::string, uint64_t>& counts) {
  std::string out;
  for (const auto& [name, count] : counts) {
    if (!out.empty()) out += ", ";
    out += name + ": " + std::to_string(count);
  }
  return out;
}

// Rounds to whole seconds first, so the fields agree: 3725.4 becomes 3725 and prints as 1:02:05.
// Hours are not wrapped into days.
std::string clock_text(double seconds) {
  const long total = std::lround(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                total % 60);
  return buffer;
}

}  // namespace

RunReport::RunReport(bool show_progress, uint64_t total, const Json::Value& config)
    : progress_(show_progress), total_(total), config_(config), shown_(start_ - kRefresh) {}

double RunReport::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void RunReport::add(const Finished& finished) {
  ++done_;
  if (finished.folder) {
    ++skipped_folders_;
  } else {
    ++kinds_[kind_of(finished.path, config_)];
  }
  if (!finished.ok) {
    ++failed_;
    ++failures_[finished.reason];
  }
  show_progress(false);
}

void RunReport::show_progress(bool force) {
  if (!progress_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - shown_ < kRefresh) return;
  shown_ = now;
  const double seconds = elapsed();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  if (total_ > 0) {
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
    std::fprintf(stderr, "\r%llu/%llu files, %.1f files/s, ETA %s\033[K",
                 static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                 rate, clock_text(left).c_str());
  } else {
    std::fprintf(stderr, "\r%llu files, %.1f files/s\033[K", static_cast<unsigned long long>(done_),
                 rate);
  }
  std::fflush(stderr);
}

void RunReport::finish(bool quiet) {
  if (progress_) std::fputs("\r\033[K", stderr);
  if (quiet) return;
  const double seconds = elapsed();
  std::fprintf(stderr, "daxi-extract: %llu paths in %.2f s (%.1f files/s): %llu ok, %llu failed\n",
               static_cast<unsigned long long>(done_), seconds,
               seconds > 0 ? static_cast<double>(done_) / seconds : 0.0,
               static_cast<unsigned long long>(done_ - failed_),
               static_cast<unsigned long long>(failed_));
  if (!kinds_.empty()) std::fprintf(stderr, "  by kind: %s\n", join_counts(kinds_).c_str());
  if (!failures_.empty()) {
    std::fprintf(stderr, "  failures: %s\n", join_counts(failures_).c_str());
  }
  if (skipped_folders_ > 0) {
    std::fprintf(stderr, "  folders skipped: %llu\n",
                 static_cast<unsigned long long>(skipped_folders_));
  }
}

}  // namespace daxi::host
