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
// are made valid UTF-8; a real that is a single-precision value widened to double (the record's
// duration) is written with the shortest text that reads back to that single-precision value, so
// 0.131f reads "0.131", not "0.13099999725818634"; other reals with the shortest text of the
// double.
std::string json_text(const Json::Value& value, int indent = 0);

// Reads JSON text; false when it is not JSON.
bool parse_json(const std::string& text, Json::Value* value);

std::string base64(std::string_view bytes);

class TaskWriter {
 public:
  explicit TaskWriter(OutputFormat format) : format_(format) {}

  // The task as it goes to standard output, its final newline included.
  std::string format(const Task& task) const;

  // The line above the rows of --format table.
  static std::string table_header();

 private:
  std::string json(const Task& task) const;

  OutputFormat format_;
};

}  // namespace daxi::host
