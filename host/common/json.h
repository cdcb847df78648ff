// JSON as the program writes it: every text made valid UTF-8 on the way out, so the output parses
// whatever bytes a file or tag held.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace daxi::host {

// How a text that is not valid UTF-8 is made so: a path or a message of ours marks each bad byte
// with U+FFFD (the path's bytes go out in path_base64); a tag's text was most likely written in
// the legacy charset of those tags, Windows-1252, and reads best decoded as such.
enum class Repair { kReplace, kWindows1252 };

// The text as a JSON string, quotes included, appended to *out.
void append_quoted(std::string_view text, std::string* out, Repair repair = Repair::kReplace);

// The value as JSON text appended to *out, indented by `indent` blanks a level from `depth` on
// (0 for compact); its strings and member names repaired as a tag's.
void append_json(const Json::Value& value, int indent, int depth, std::string* out);

// The value as JSON text, compact, or indented by `indent` blanks a level. Strings and member names
// are made valid UTF-8 (one that is not is decoded as Windows-1252, the legacy charset of tags); a
// real that is a single-precision value widened to double (the record's duration) is written with
// the shortest text that reads back to that single-precision value, so 0.131f reads "0.131", not
// "0.13099999725818634"; other reals with the shortest text of the double.
std::string json_text(const Json::Value& value, int indent = 0);

// Reads JSON text; false when it is not JSON.
bool parse_json(const std::string& text, Json::Value* value);

std::string base64(std::string_view bytes);

}  // namespace daxi::host
