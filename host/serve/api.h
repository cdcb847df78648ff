// The JSON API's answers, from a request's parameters and a reading connection to the index.
#pragma once

#include <functional>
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
// transaction once the page is read: `find` fills in the summary of the same matches in the same
// state of the index when it has one, and `keep` is given the summary read otherwise.
struct SummaryStore {
  std::function<bool(SearchSummary*)> find;
  std::function<void(const SearchSummary&)> keep;
};

// GET /api/search: q, kind, where (repeatable), limit, offset.
Answer search_answer(const Index& index, const Parameters& parameters,
                     const SummaryStore* summaries = nullptr);
// GET /api/file: path.
Answer file_answer(const Index& index, const Parameters& parameters);
// GET /api/stats, which takes no parameter.
Answer stats_answer(const Index& index, const Parameters& parameters);

}  // namespace daxi::host
