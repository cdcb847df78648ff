// One output record per input path, as JSON (one line or indented) or as a table row. Every text
// is made valid UTF-8 on the way out, so the output parses whatever bytes a file or tag held.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "options.h"
#include "task.h"

namespace daxi::host {

// The value as JSON text, compact, or indented by `indent` blanks a level. Strings and member names
// are made valid UTF-8 (one that is not is decoded as Windows-1252, the legacy charset of tags); a
// real that is a single-precision value widened to double (the record's duration) is written with
// the shortest text that reads back to that single-precision value, so 0.131f reads "0.131", not
// "0.13099999725818634"; other reals with the shortest text of the double.
std::string json_text(const Json::Value& value, int indent = 0);

// Reads JSON text; false when it is not JSON.
bool parse_json(const std::string& text, Json::Value* value);

std::string base64(std::string_view bytes);

// The line above the rows of --format table; `columns` as for table_row.
std::string table_header(unsigned columns);

// One row of --format table, its newline included: the common attributes of a success, or the
// reason (a short code such as "corrupt") of a failure. Cells are padded to the columns their
// text takes on a terminal (East Asian wide characters and emoji take two). With `columns` (a
// terminal's width, 0 for none) the row fits in it, the path cut from the left.
std::string table_row(const Task& task, unsigned columns);

// The width of the terminal that `fd` is, from TIOCGWINSZ or else $COLUMNS; 0 when it is none.
unsigned terminal_columns(int fd);

class TaskWriter {
 public:
  // `columns` is the table's terminal width (see table_row).
  explicit TaskWriter(OutputFormat format, unsigned columns = 0)
      : format_(format), columns_(columns) {}

  // The task as it goes to standard output, its final newline included.
  std::string format(const Task& task) const;

 private:
  std::string json(const Task& task) const;

  OutputFormat format_;
  unsigned columns_;
};

}  // namespace daxi::host
