// Binding and reading the values of the index's statements.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace daxi::host {

// Bound without a copy: the string must live until the statement is stepped, which every caller
// does before its strings go.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text);
void bind_blob(sqlite3_stmt* statement, int index, const std::string& bytes);

// NULL for an empty text.
void bind_optional_text(sqlite3_stmt* statement, int index, const std::string& text);

// A text or blob column as bytes; "" for NULL.
std::string column_bytes(sqlite3_stmt* statement, int index);

// The plug-in's lines for a file as the log column keeps them (a JSON array), and back.
std::string log_text(const std::vector<std::string>& log);
std::vector<std::string> log_lines(const std::string& text);

// A result code that says the database is malformed: cut short, or overwritten in part.
bool is_damage(int code);

// An sqlite3_exec callback that keeps the first column of a row as a number.
int read_int(void* out, int, char** values, char**);

}  // namespace daxi::host
