#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
    {"result", "f.result", true},   {"size", "f.size", true},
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
               "kind, reason, result or size";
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

void Index::search(const SearchQuery& query, const std::function<void(Task&)>& found) const {
  // Every value the query gives is bound, by number, so that one can serve at several places.
  struct Parameter {
    std::string text;
    bool numeric = false;
    double number = 0;
  };
  std::vector<Parameter> parameters;
  const auto text = [&](const std::string& value) {
    parameters.push_back({value});
    return "?" + std::to_string(parameters.size());
  };
  const auto number = [&](double value) {
    parameters.push_back({"", true, value});
    return "?" + std::to_string(parameters.size());
  };
  std::string sql =
      "SELECT f.path, f.kind, f.result, f.reason, f.error, f.attributes, f.log FROM files f";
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
  sql += query.terms.empty() ? " ORDER BY f.path" : " ORDER BY search.rank";
  Statement select(db_, sql.c_str(), file_);
  sqlite3_stmt* statement = select.get();
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (parameters[i].numeric) {
      sqlite3_bind_double(statement, at, parameters[i].number);
    } else {
      bind_text(statement, at, parameters[i].text);
    }
  }
  int code = 0;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    Task task;
    task.path = column_bytes(statement, 0);
    task.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    task.called = sqlite3_column_type(statement, 2) != SQLITE_NULL;
    task.result = sqlite3_column_int(statement, 2);
    task.reason = column_bytes(statement, 3);
    task.error = column_bytes(statement, 4);
    task.attributes = column_bytes(statement, 5);
    task.log = log_lines(column_bytes(statement, 6));
    found(task);
  }
  if (code != SQLITE_DONE) {
    if (is_damage(code)) throw IndexError(damaged(db_));
    throw IndexError(file_ + ": cannot search: " + sqlite3_errmsg(db_));
  }
}

}  // namespace daxi::host
