// The JSON API's answers, from a request's parameters and a reading connection to the index.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <string>

#include "index/index.h"

namespace daxi::host {

// A request's query parameters, decoded, in the order given.
using Parameters = std::multimap<std::string, std::string>;

struct Answer {
  int status = 200;
  std::string body;  // JSON
};

// {"error": message}
std::string error_json(const std::string& message);

// The counts and facets of searches answered before, called within the answer's read
// transaction (whose snapshot is taken as it begins): `find` fills in the summary of the same
// matches in the same state of the index when it has one, and `keep` is given the summary read
// otherwise.
struct SummaryStore {
  std::function<bool(SearchSummary*)> find;
  std::function<void(const SearchSummary&)> keep;
};

// What lets an answer read its summary beside its page, at once, on a second reading connection
// and another thread.
struct Beside {
  // The commit watcher's generation now, which changes with every commit (AnswerCache's).
  std::function<uint64_t()> generation;
  // Runs `work` with a reading connection free now and returns true; false when none is free.
  std::function<bool(const std::function<void(const Index&)>& work)> with_free_reader;
  // Starts `work` on another thread; the future is ready once it has ended.
  std::function<std::future<void>(std::function<void()> work)> start;
};

// GET /api/search: q, kind, where (repeatable), limit, offset. With `beside`, the summary is
// read beside the page when a second connection is free, else after it as without.
Answer search_answer(const Index& index, const Parameters& parameters,
                     const SummaryStore* summaries = nullptr, const Beside* beside = nullptr);
// GET /api/file: path.
Answer file_answer(const Index& index, const Parameters& parameters);
// GET /api/stats, which takes no parameter.
Answer stats_answer(const Index& index, const Parameters& parameters);

}  // namespace daxi::host
