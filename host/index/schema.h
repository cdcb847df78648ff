// What the index's schema knows that the writer needs too: the full-text index's statements.
#pragma once

#include <string>

namespace daxi::host {

// The rows at a path and below it: ?1 the path, ?2 and ?3 the range of the paths below.
extern const char kTreeCondition[];

// Adds one row's entry (?1 its id, ?2 its attributes, ?3 its path text) to the full-text index, or
// takes it out: FTS5 takes an entry out only when given the very values it was added with.
std::string search_row_sql(bool remove);

// The same for every row that meets the condition.
std::string search_rows_sql(bool remove, const std::string& condition);

}  // namespace daxi::host
