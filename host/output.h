// One output record per input path, as JSON (one line or indented) or as a table row. Every text
// is made valid UTF-8 on the way out, so the output parses whatever bytes a file or tag held.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace daxi::host {

struct Entry {
  std::string path;
  bool has_result = false;  // GetMeta returned; then result and attributes hold
  int result = 0;
  Json::Value attributes;
  std::vector<std::string> log;  // syslog lines written during the call
  std::string error;             // when GetMeta did not return, or was never called
};

// Each byte that is not part of a valid UTF-8 sequence becomes U+FFFD, in every string and member
// name of a JSON value.
Json::Value valid_utf8_value(const Json::Value& value);

std::string base64(std::string_view bytes);

// The line above the rows of --format table; `columns` as for table_row.
std::string table_header(unsigned columns);

// One row of --format table, its newline included: the common attributes of a success, or
// `reason` (a short code such as "corrupt") for a failure. Cells are padded to the columns their
// text takes on a terminal (East Asian wide characters and emoji take two). With `columns` (a
// terminal's width, 0 for none) the row fits in it, the path cut from the left.
std::string table_row(const Entry& entry, const std::string& kind, const std::string& reason,
                      unsigned columns);

// The width of the terminal that `fd` is, from TIOCGWINSZ or else $COLUMNS; 0 when it is none.
unsigned terminal_columns(int fd);

class EntryWriter {
 public:
  // `columns` is the table's terminal width (see table_row).
  explicit EntryWriter(OutputFormat format, unsigned columns = 0);

  // The entry as it goes to standard output, its final newline included; `reason` is the short
  // reason of a failure that a table row shows.
  std::string format(const Entry& entry, const std::string& kind, const std::string& reason);

 private:
  std::string json(const Entry& entry);
  std::string value_text(const Json::Value& value);

  OutputFormat format_;
  unsigned columns_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace daxi::host
