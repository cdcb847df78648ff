#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ascii_text.h"
#include "attribute_keys.h"
#include "index/index.h"
#include "index/sql.h"

namespace daxi::host {
namespace {

// The SQL of one condition's left side; a column's name comes from this table, never from input.
struct ConditionColumn {
  const char* name;
  const char* sql;
};
const ConditionColumn kConditionColumns[] = {
    {"path", "f.path_text"}, {"kind", "f.kind"}, {"reason", "f.reason"},
    {"result", "f.result"},  {"size", "f.size"}, {"partial", "f.partial"},
};

bool is_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(*value);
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
  condition->op = found;
  condition->value = value;
  condition->column.clear();
  condition->key.clear();
  for (const ConditionColumn& column : kConditionColumns) {
    if (name == column.name) condition->column = column.sql;
  }
  if (!condition->column.empty()) return true;
  const std::string key = name.rfind("DAXIMD", 0) == 0 ? name : "DAXIMD" + name;
  for (const std::string* known : kAttributeKeys) {
    if (*known == key) condition->key = key;
  }
  if (condition->key.empty()) {
    *error = "--where: '" + name +
             "' is neither an attribute key (such as ISOSpeed or DAXIMDISOSpeed) nor path, kind, "
             "reason, result, size or partial";
    return false;
  }
  return true;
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
    double value = 0;
    if (condition.op == "~") {
      sql += " AND instr(lower(" + left + "), lower(" + text(condition.value) + ")) > 0";
    } else if (is_number(condition.value, &value)) {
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
    throw IndexError(file_ + ": cannot search: " + sqlite3_errmsg(db_));
  }
}

}  // namespace daxi::host
