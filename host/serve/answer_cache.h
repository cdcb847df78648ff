// The answers of recent searches, shared by every reading connection, until the index changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "index/index.h"
#include "serve/api.h"

namespace daxi::host {

class AnswerCache {
 public:
  // `file`: the index, watched through a connection of the cache's own.
  AnswerCache(const std::string& file, size_t max_bytes);

  // The index's state as of now, as a number that changes with each commit by any connection.
  // Ask for it before the reading transaction whose answer is kept under it: that answer is
  // then of this state or a later one, never of an earlier one.
  uint64_t generation();

  // A key being answered: under what generation, and its answer once there is one.
  struct Answering {
    uint64_t generation = 0;
    std::shared_ptr<const Answer> answer;
  };
  // The answer kept for the key under that generation; or, when there is none, null and whether
  // the caller is the one to answer it. While one answers a key the others that ask for it wait
  // for that answer and are given it, refusal or not: a search of every file, asked by many at
  // once, is read once, and one past the time bound is not tried again by each in turn.
  struct Found {
    std::shared_ptr<const Answer> answer;
    std::shared_ptr<Answering> answering;  // when the caller is the one to answer
  };
  Found find(const std::string& key, uint64_t generation);
  // What the one answering answered: kept when it is an answer, not a refusal.
  void answered(const std::string& key, Answering& answering, const Answer& answer);

  // The summary kept for the key under that generation, if any; keep_summary keeps one.
  bool find_summary(const std::string& key, uint64_t generation, SearchSummary* summary);
  void keep_summary(const std::string& key, uint64_t generation, const SearchSummary& summary);

  // The key of a request's parameters: each name and value with its length before it.
  static std::string key(const Parameters& parameters);

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Answer> answer;
  };
  void evict_to(size_t bytes);

  const size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable done_;
  const std::string file_;
  // PRAGMA data_version is of one connection: its value changes when another one commits.
  std::unique_ptr<Index> watcher_;
  int64_t watched_version_ = 0;
  uint64_t generation_ = 1;
  std::list<Entry> recent_;  // the latest used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
  size_t bytes_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Answering>> answering_;
  std::unordered_map<std::string, SearchSummary> summaries_;
  std::deque<std::string> summary_keys_;  // the oldest first
};

}  // namespace daxi::host
