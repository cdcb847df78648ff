/*
 * Runs one SQL statement against a database file and returns its rows as text, opening and closing
 * its own handle each time so that no state outlives a call. Both entry points share one stepping
 * loop but treat trouble differently: one reports it as a failure of the running test, the other
 * stays quiet so that a caller can poll.
 */
#include "sqlite_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Every row, until the statement ends or fails; true when it ended.
bool read_rows(sqlite3_stmt* statement, Rows& rows) {
  int code = 0;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      // The text is copied because SQLite's pointer lasts only until the next step.
      row.emplace_back(text != nullptr ? text : "NULL");
    }
    rows.push_back(row);
  }
  return code == SQLITE_DONE;
}

}  // namespace

Rows query(const std::string& db, const std::string& sql) {
  Rows rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << db << ": " << sqlite3_errmsg(handle);
    sqlite3_close(handle);
    return rows;
  }
  sqlite3_busy_timeout(handle, 10000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle);
  } else if (!read_rows(statement, rows)) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle);
  }
  // Finalizing comes after the error message is read and before the close; on the null statement a
  // failed prepare leaves, it does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return rows;
}

Rows query_while_written(const std::string& db, const std::string& sql) {
  Rows rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      read_rows(statement, rows);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return rows;
}
