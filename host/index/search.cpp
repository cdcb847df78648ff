#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "ascii_text.h"
#include "attribute_keys.h"
#include "attribute_table.h"
#include "index/index.h"
#include "index/sql.h"

namespace daxi::host {
namespace {

// The SQL of one condition's left side; a column's name comes from this table, never from input.
struct ConditionColumn {
  const char* name;
  const char* sql;
  bool numeric;
};
const ConditionColumn kConditionColumns[] = {
    {"path", "f.path_text", false}, {"kind", "f.kind", false}, {"reason", "f.reason", false},
    {"result", "f.result", true},   {"size", "f.size", true},  {"partial", "f.partial", true},
};

bool is_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(*value);
}

// `count` digits of the text from `at`, as a number.
bool digits_at(const std::string& text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// YYYY-MM-DD, with HH:MM or HH:MM:SS after a blank or a T, in UTC as the index's instants are:
// the first second it names, and for a date alone the first of the next day in *until (else 0).
bool parse_utc_date(const std::string& text, double* start, double* until) {
  std::tm tm{};
  int year = 0;
  int month = 0;
  if (!digits_at(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !digits_at(text, 5, 2, &month) || !digits_at(text, 8, 2, &tm.tm_mday)) {
    return false;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':' ||
        !digits_at(text, 11, 2, &tm.tm_hour) || !digits_at(text, 14, 2, &tm.tm_min)) {
      return false;
    }
    if (text.size() > 16 &&
        (text.size() != 19 || text[16] != ':' || !digits_at(text, 17, 2, &tm.tm_sec))) {
      return false;
    }
  }
  const std::tm asked = tm;
  const time_t instant = timegm(&tm);
  // timegm moves what is out of range (a 30th of February) to another day: that is no date.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec) {
    return false;
  }
  *start = static_cast<double>(instant);
  *until = text.size() == 10 ? *start + 24 * 60 * 60 : 0;
  return true;
}

const AttributeInfo* attribute_info(const std::string& key) {
  for (const AttributeInfo& attribute : kAttributeTable) {
    if (attribute.key == key) return &attribute;
  }
  return nullptr;
}

}  // namespace

bool parse_condition(const std::string& text, Condition* condition, std::string* error) {
  static const char* const kOperators[] = {"!=", ">=", "<=", "=", "<", ">", "~"};
  size_t at = std::string::npos;
  const char* found = nullptr;
  for (const char* op : kOperators) {
    const size_t position = text.find(op);
    // The first operator in the text; at the same place, a two-character one (listed first)
    // keeps its place over its first character alone.
    if (position < at) {
      at = position;
      found = op;
    }
  }
  if (found == nullptr) {
    *error = "--where wants ATTRIBUTE OP VALUE with OP one of = != < <= > >= ~, not '" + text + "'";
    return false;
  }
  const std::string name(trimmed(std::string_view(text).substr(0, at), " ", " "));
  const std::string value(trimmed(std::string_view(text).substr(at + std::strlen(found)), " ", ""));
  // "==" would compare with a value that begins with "=".
  if (text.compare(at, 2, "==") == 0) {
    *error = "--where '" + text + "': the operator is =, not ==";
    return false;
  }
  condition->op = found;
  condition->value = value;
  condition->column.clear();
  condition->key.clear();
  condition->numeric = false;
  condition->until = 0;
  bool instant = false;
  for (const ConditionColumn& column : kConditionColumns) {
    if (name == column.name) {
      condition->column = column.sql;
      condition->numeric = column.numeric;
    }
  }
  if (condition->column.empty()) {
    const std::string key = name.rfind("DAXIMD", 0) == 0 ? name : "DAXIMD" + name;
    for (const std::string* known : kAttributeKeys) {
      if (*known == key) condition->key = key;
    }
    if (condition->key.empty()) {
      *error = "--where: '" + name +
               "' is neither an attribute key (such as ISOSpeed or DAXIMDISOSpeed) nor path, "
               "kind, reason, result, size or partial";
      return false;
    }
    const AttributeInfo* info = attribute_info(condition->key);
    condition->numeric = info != nullptr && info->type != JsonType::kString;
    instant = info != nullptr && std::strcmp(info->unit, kEpochSecondsUnit) == 0;
  }
  // A value that is not a number would be compared as a text, which every number is less than.
  if (!condition->numeric || condition->op == "~" ||
      is_number(condition->value, &condition->number)) {
    return true;
  }
  if (instant && parse_utc_date(condition->value, &condition->number, &condition->until)) {
    return true;
  }
  const std::string subject = condition->key.empty() ? name : condition->key;
  *error = "--where '" + text + "': " + subject +
           (instant ? " is an instant: give seconds since 1970-01-01 UTC or a date, YYYY-MM-DD "
                      "or YYYY-MM-DD HH:MM:SS (UTC), not '"
                    : " is a number, and not '") +
           condition->value + "'";
  return false;
}

namespace {

// A query's limits: a run of FTS5 terms costs memory and time before any row is read, and a
// progress handler cannot cut a single step of FTS5, so the terms are counted first.
const size_t kMaxTerms = 64;
const size_t kMaxConditions = 32;
// SQLite's virtual machine instructions between two looks at the clock.
const int kProgressInstructions = 1000;

// The terms the full-text tokenizer would read from the text: runs of letters and digits.
size_t term_count(const std::string& text) {
  size_t count = 0;
  bool in_term = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool term_byte = byte >= 0x80 || std::isalnum(byte) != 0;
    if (term_byte && !in_term) ++count;
    in_term = term_byte;
  }
  return count;
}

// The attributes the table gives a facet, in its order.
std::vector<const AttributeInfo*> facet_attributes() {
  std::vector<const AttributeInfo*> out;
  for (const AttributeInfo& attribute : kAttributeTable) {
    if (attribute.facet.form != FacetForm::kNone) out.push_back(&attribute);
  }
  return out;
}
const size_t kFacetValues = 20;
// Summaries kept by a reading index.
const size_t kSummariesKept = 16;

// A facet's value as a row holds it: the year of a date in UTC, a text as it is.
std::string facet_value(sqlite3_stmt* statement, int column, bool year) {
  const int type = sqlite3_column_type(statement, column);
  if (type == SQLITE_NULL) return "";
  if (!year) return column_bytes(statement, column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return "";
  const auto seconds = static_cast<time_t>(sqlite3_column_int64(statement, column));
  tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return "";
  return std::to_string(utc.tm_year + 1900);
}

// The most frequent values first, then by value.
std::vector<FacetCount> top_values(const std::unordered_map<std::string, uint64_t>& counts) {
  std::vector<FacetCount> values;
  values.reserve(counts.size());
  for (const auto& [value, count] : counts) values.push_back({value, count});
  const auto before = [](const FacetCount& a, const FacetCount& b) {
    return a.count != b.count ? a.count > b.count : a.value < b.value;
  };
  const size_t kept = std::min(values.size(), kFacetValues);
  std::partial_sort(values.begin(), values.begin() + kept, values.end(), before);
  values.resize(kept);
  return values;
}

int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >
                 *static_cast<std::chrono::steady_clock::time_point*>(deadline)
             ? 1
             : 0;
}

void check_query_limits(const SearchQuery& query, const std::string& file) {
  if (term_count(query.terms) > kMaxTerms) {
    throw QueryTooCostly(file, "the query has " + std::to_string(term_count(query.terms)) +
                                   " terms, more than the " + std::to_string(kMaxTerms) +
                                   " a search may have; it would be too costly");
  }
  if (query.conditions.size() > kMaxConditions) {
    throw QueryTooCostly(file, "the query has " + std::to_string(query.conditions.size()) +
                                   " conditions, more than the " + std::to_string(kMaxConditions) +
                                   " a search may have; it would be too costly");
  }
}

}  // namespace

// The FROM and WHERE of a query's matches. Every value the query gives is bound, by number, so
// that one can serve at several places.
struct Index::MatchSql {
  struct Parameter {
    std::string text;
    bool numeric = false;
    double number = 0;
  };
  std::string sql;
  std::vector<Parameter> parameters;

  explicit MatchSql(const SearchQuery& query);
  std::string bound_text(const std::string& value) {
    parameters.push_back({value});
    return "?" + std::to_string(parameters.size());
  }
  std::string bound_number(double value) {
    parameters.push_back({"", true, value});
    return "?" + std::to_string(parameters.size());
  }
  void bind(sqlite3_stmt* statement) const {
    for (size_t i = 0; i < parameters.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (parameters[i].numeric) {
        sqlite3_bind_double(statement, at, parameters[i].number);
      } else {
        bind_text(statement, at, parameters[i].text);
      }
    }
  }
};

Index::MatchSql::MatchSql(const SearchQuery& query) {
  const auto text = [&](const std::string& value) { return bound_text(value); };
  const auto number = [&](double value) { return bound_number(value); };
  sql = " FROM files f";
  if (!query.terms.empty()) {
    sql += " JOIN search ON search.rowid = f.id AND search MATCH " + text(query.terms);
  }
  sql += " WHERE 1";
  if (!query.kinds.empty()) {
    sql += " AND f.kind IN (";
    for (size_t i = 0; i < query.kinds.size(); ++i)
      sql += (i == 0 ? "" : ", ") + text(query.kinds[i]);
    sql += ")";
  }
  for (const Condition& condition : query.conditions) {
    const std::string left = condition.column.empty()
                                 ? "json_extract(f.attributes, " + text("$." + condition.key) + ")"
                                 : condition.column;
    double value = condition.number;
    if (condition.op == "~") {
      sql += " AND instr(lower(" + left + "), lower(" + text(condition.value) + ")) > 0";
    } else if (condition.until > condition.number) {
      // A day: the instants from its first second up to the next day's.
      const std::string from = left + " >= " + number(condition.number);
      const std::string before = left + " < " + number(condition.until);
      if (condition.op == "=") sql += " AND (" + from + " AND " + before + ")";
      if (condition.op == "!=") sql += " AND NOT (" + from + " AND " + before + ")";
      if (condition.op == "<") sql += " AND " + left + " < " + number(condition.number);
      if (condition.op == "<=") sql += " AND " + before;
      if (condition.op == ">") sql += " AND " + left + " >= " + number(condition.until);
      if (condition.op == ">=") sql += " AND " + from;
    } else if (condition.numeric || is_number(condition.value, &value)) {
      // A text compares with the value as text, a number as a number: SQLite takes any text for
      // more than any number, so a title "1984" would never equal 1984.
      sql += " AND " + left + " " + condition.op + " iif(typeof(" + left + ") = 'text', " +
             text(condition.value) + ", " + number(value) + ")";
    } else {
      sql += " AND " + left + " " + condition.op + " " + text(condition.value);
    }
  }
}

void Index::set_query_seconds(double seconds) { query_seconds_ = seconds; }

void Index::read_together(const std::function<void()>& work) const {
  // BEGIN alone takes no snapshot: SQLite takes it at the transaction's first read of the
  // database, which reading the schema's version here is, so that the state read is the one of
  // this moment and not of whenever the work first reads.
  const int code = sqlite3_exec(db_, "BEGIN; PRAGMA schema_version", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    const std::string why =
        is_damage(code) ? damaged(db_) : file_ + ": cannot begin reading: " + sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw IndexError(why);
  }
  try {
    work();
  } catch (...) {
    // A statement interrupted by the bound has ended the transaction already.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

int64_t Index::data_version() const {
  Statement pragma(db_, "PRAGMA data_version", file_);
  if (sqlite3_step(pragma.get()) != SQLITE_ROW) {
    throw IndexError(file_ + ": cannot read the database's version: " + sqlite3_errmsg(db_));
  }
  return sqlite3_column_int64(pragma.get(), 0);
}

void Index::run_query(const std::string& sql, const MatchSql* match, bool searching,
                      const std::function<void(sqlite3_stmt*)>& row) const {
  Statement prepared(db_, sql.c_str(), file_);
  sqlite3_stmt* statement = prepared.get();
  if (match != nullptr) match->bind(statement);
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (query_seconds_ > 0) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(query_seconds_));
  }
  sqlite3_progress_handler(db_, kProgressInstructions, past_deadline, &deadline);
  int code = 0;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  if (code == SQLITE_DONE) return;
  if (code == SQLITE_INTERRUPT) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", query_seconds_);
    throw QueryTooCostly(file_, std::string("the query took longer than its bound of ") + seconds +
                                    " s and was stopped; it is too costly, narrow it");
  }
  if (is_damage(code)) throw IndexError(damaged(db_));
  const std::string why = std::string("cannot search: ") + sqlite3_errmsg(db_);
  // FTS5 reads the terms as the statement runs, so that is where a syntax error shows.
  if (searching && code == SQLITE_ERROR) throw BadQuery(file_, why);
  throw IndexError(file_ + ": " + why);
}

namespace {

// A row of the files as a task, from the columns that kResultColumns names.
const char kResultColumns[] = "f.path, f.kind, f.result, f.reason, f.error, f.attributes, f.log";

Task result_task(sqlite3_stmt* statement) {
  Task task;
  task.path = column_bytes(statement, 0);
  task.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  task.called = sqlite3_column_type(statement, 2) != SQLITE_NULL;
  task.result = sqlite3_column_int(statement, 2);
  task.reason = column_bytes(statement, 3);
  task.error = column_bytes(statement, 4);
  task.attributes = column_bytes(statement, 5);
  task.log = log_lines(column_bytes(statement, 6));
  return task;
}

}  // namespace

void Index::search(const SearchQuery& query, const std::function<void(Task&)>& found) const {
  check_query_limits(query, file_);
  const MatchSql match(query);
  const std::string page = query.limit > 0 ? " LIMIT " + std::to_string(query.limit) + " OFFSET " +
                                                 std::to_string(query.offset)
                                           : "";
  std::string sql;
  if (!query.terms.empty() && query.kinds.empty() && query.conditions.empty() && !page.empty()) {
    // A page of terms alone is ranked by the full-text index alone, and only its rows read: the
    // join below would read the row of every match, and sort all they hold, to keep a hundred.
    sql = std::string("SELECT ") + kResultColumns +
          " FROM (SELECT rowid AS id, rank FROM search WHERE search MATCH ?1"
          " ORDER BY rank, rowid" +
          page + ") page JOIN files f ON f.id = page.id ORDER BY page.rank, page.id";
  } else {
    sql = std::string("SELECT ") + kResultColumns + match.sql;
    // The id after the rank, so that a page of equal ranks comes in the same order each time.
    sql += query.terms.empty() ? " ORDER BY f.path" : " ORDER BY search.rank, f.id";
    sql += page;
  }
  run_query(sql, &match, !query.terms.empty(), [&](sqlite3_stmt* statement) {
    Task task = result_task(statement);
    found(task);
  });
}

SearchSummary Index::summarize(const SearchQuery& query) const {
  check_query_limits(query, file_);
  // What the summary depends on, each part with its length before it: no two queries share it.
  std::string key;
  const auto add = [&](const std::string& part) {
    key += std::to_string(part.size()) + ":" + part;
  };
  add(query.terms);
  for (const std::string& kind : query.kinds) add("kind " + kind);
  for (const Condition& c : query.conditions) {
    add(c.column);
    add(c.key);
    add(c.op);
    add(c.value);
  }
  if (read_only_) {
    const int64_t version = data_version();
    if (version != summaries_version_) {
      summaries_.clear();
      summaries_version_ = version;
    }
    for (const auto& [kept, summary] : summaries_) {
      if (kept == key) return summary;
    }
  }
  const MatchSql match(query);
  // One pass over the matches for every facet: SQLite parses a row's attributes once for all
  // the json_extract calls on it.
  static const std::vector<const AttributeInfo*> facets = facet_attributes();
  std::string sql = "SELECT f.kind";
  for (const AttributeInfo* attribute : facets) {
    sql += ", json_extract(f.attributes, '$." + attribute->key + "')";
  }
  sql += match.sql;
  std::vector<std::unordered_map<std::string, uint64_t>> counts(1 + facets.size());
  SearchSummary summary;
  run_query(sql, &match, !query.terms.empty(), [&](sqlite3_stmt* statement) {
    ++summary.total;
    ++counts[0][column_bytes(statement, 0)];
    for (size_t i = 0; i < facets.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const std::string value =
          facet_value(statement, at, facets[i]->facet.form == FacetForm::kYear);
      if (!value.empty()) ++counts[i + 1][value];
    }
  });
  summary.facets.push_back({"kind", top_values(counts[0])});
  for (size_t i = 0; i < facets.size(); ++i) {
    summary.facets.push_back({facets[i]->facet.name, top_values(counts[i + 1])});
  }
  if (read_only_) {
    if (summaries_.size() == kSummariesKept) summaries_.erase(summaries_.begin());
    summaries_.emplace_back(key, summary);
  }
  return summary;
}

bool Index::find_file(const std::string& path, Task* task) const {
  bool found = false;
  Statement lookup(
      db_, (std::string("SELECT ") + kResultColumns + " FROM files f WHERE f.path = ?1").c_str(),
      file_);
  bind_blob(lookup.get(), 1, path);
  const int code = sqlite3_step(lookup.get());
  if (code == SQLITE_ROW) {
    *task = result_task(lookup.get());
    found = true;
  } else if (code != SQLITE_DONE) {
    throw IndexError(file_ + ": cannot read the index: " + sqlite3_errmsg(db_));
  }
  return found;
}

}  // namespace daxi::host
