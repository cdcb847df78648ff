// One output record per input path, as JSON (one line or indented) or as a table row.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/task.h"

namespace daxi::host {

enum class OutputFormat { kJsonLines, kPrettyJson, kTable };

// What a table row says beside the title: who made the file, or how it was encoded, from the
// attributes the attribute table names for the kind.
std::string detail_text(const Json::Value& attributes, const std::string& kind);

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
