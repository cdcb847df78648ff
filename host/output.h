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

class EntryWriter {
 public:
  explicit EntryWriter(OutputFormat format);

  // The entry as it goes to standard output, its final newline included.
  std::string format(const Entry& entry, const std::string& kind);

  // The line above the rows of --format table.
  static std::string table_header();

 private:
  std::string json(const Entry& entry);
  std::string value_text(const Json::Value& value);

  OutputFormat format_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace daxi::host
