// The JSON API's answers, from a request's parameters and a reading connection to the index.
#pragma once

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

// GET /api/search: q, kind, where (repeatable), limit, offset.
Answer search_answer(const Index& index, const Parameters& parameters);
// GET /api/file: path.
Answer file_answer(const Index& index, const Parameters& parameters);
// GET /api/stats, which takes no parameter.
Answer stats_answer(const Index& index, const Parameters& parameters);

}  // namespace daxi::host
