#include "index/sql.h"

#include <cstdlib>

#include "common/json.h"

namespace daxi::host {

// Bound without a copy: the string must live until the statement is stepped, which every caller
// does before its strings go.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind_blob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

void bind_optional_text(sqlite3_stmt* statement, int index, const std::string& text) {
  if (text.empty()) {
    sqlite3_bind_null(statement, index);
  } else {
    bind_text(statement, index, text);
  }
}

std::string column_bytes(sqlite3_stmt* statement, int index) {
  const void* data = sqlite3_column_blob(statement, index);
  const int size = sqlite3_column_bytes(statement, index);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

std::string log_text(const std::vector<std::string>& log) {
  if (log.empty()) return "";
  Json::Value lines(Json::arrayValue);
  for (const std::string& line : log) lines.append(line);
  return json_text(lines);
}

std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  Json::Value parsed;
  if (text.empty() || !parse_json(text, &parsed) || !parsed.isArray()) return lines;
  for (const Json::Value& line : parsed) lines.push_back(line.asString());
  return lines;
}

bool is_damage(int code) { return (code & 0xff) == SQLITE_CORRUPT; }

// An sqlite3_exec callback that keeps the first column of a row as a number.
int read_int(void* out, int, char** values, char**) {
  *static_cast<int*>(out) = values[0] != nullptr ? std::atoi(values[0]) : 0;
  return 0;
}

}  // namespace daxi::host
