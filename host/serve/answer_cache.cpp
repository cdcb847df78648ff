#include "serve/answer_cache.h"

namespace daxi::host {
namespace {

// A summary is some kilobytes: the top values of six facets.
const size_t kSummariesKept = 512;

}  // namespace

AnswerCache::AnswerCache(const std::string& file, size_t max_bytes)
    : max_bytes_(max_bytes),
      file_(file),
      watcher_(std::make_unique<Index>(file, Index::Mode::kRead)) {
  watched_version_ = watcher_->data_version();
}

uint64_t AnswerCache::generation() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // An index read as a file nothing writes, until a writer came: all kept is of before.
  const bool reopened = watcher_->written_since_opened();
  if (reopened) watcher_ = std::make_unique<Index>(file_, Index::Mode::kRead);
  // Each look is a read transaction of its own, of the latest commit.
  const int64_t version = watcher_->data_version();
  if (reopened || version != watched_version_) {
    watched_version_ = version;
    ++generation_;
    recent_.clear();
    by_key_.clear();
    bytes_ = 0;
    summaries_.clear();
    summary_keys_.clear();
  }
  return generation_;
}

AnswerCache::Found AnswerCache::find(const std::string& key, uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Asked before the latest change: answered by the caller, and not kept.
  if (generation != generation_) return {};
  const auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second);
    return {found->second->answer, nullptr};
  }
  auto& answering = answering_[key];
  if (!answering || answering->generation != generation) {
    answering = std::make_shared<Answering>();
    answering->generation = generation;
    return {nullptr, answering};
  }
  const std::shared_ptr<Answering> awaited = answering;
  done_.wait(lock, [&] { return awaited->answer != nullptr; });
  return {awaited->answer, nullptr};
}

void AnswerCache::answered(const std::string& key, Answering& answering, const Answer& answer) {
  const auto shared = std::make_shared<const Answer>(answer);
  const size_t size = key.size() + answer.body.size();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    answering.answer = shared;
    const auto listed = answering_.find(key);
    if (listed != answering_.end() && listed->second.get() == &answering) answering_.erase(listed);
    const uint64_t generation = answering.generation;
    // Refusals are not kept (one past the time bound may be answered once the machine is less
    // busy), nor an answer read before the latest change, nor one that would push out most of
    // the others.
    if (answer.status == 200 && generation == generation_ && size <= max_bytes_ / 8 &&
        by_key_.count(key) == 0) {
      evict_to(max_bytes_ - size);
      recent_.push_front({key, shared});
      by_key_[key] = recent_.begin();
      bytes_ += size;
    }
  }
  done_.notify_all();
}

bool AnswerCache::find_summary(const std::string& key, uint64_t generation,
                               SearchSummary* summary) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) return false;
  const auto found = summaries_.find(key);
  if (found == summaries_.end()) return false;
  *summary = found->second;
  return true;
}

void AnswerCache::keep_summary(const std::string& key, uint64_t generation,
                               const SearchSummary& summary) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_ || !summaries_.emplace(key, summary).second) return;
  summary_keys_.push_back(key);
  if (summary_keys_.size() > kSummariesKept) {
    summaries_.erase(summary_keys_.front());
    summary_keys_.pop_front();
  }
}

void AnswerCache::evict_to(size_t bytes) {
  while (bytes_ > bytes && !recent_.empty()) {
    const Entry& last = recent_.back();
    bytes_ -= last.key.size() + last.answer->body.size();
    by_key_.erase(last.key);
    recent_.pop_back();
  }
}

std::string AnswerCache::key(const Parameters& parameters) {
  std::string key;
  for (const auto& [name, value] : parameters) {
    key += std::to_string(name.size()) + ":" + name + std::to_string(value.size()) + ":" + value;
  }
  return key;
}

}  // namespace daxi::host
