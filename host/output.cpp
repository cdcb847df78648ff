/*
 * Renders one finished Task as text, either a row of a fixed-width table or a JSON object.
 * TaskWriter::format picks the form: table_row reads a few attributes back out of their JSON text
 * and fits them into cells, while json writes the members by hand so that their order is fixed.
 * Both pass text through UTF-8 repair first, so the bytes of a path or an attribute cannot break
 * the output. append_json is the general serializer behind json_text, the log and the indented
 * attributes, and it calls append_quoted and append_real for the leaves. Apart from the JSON
 * reader that parse_json keeps, nothing is remembered between tasks.
 */
#include "output.h"

#include <json/reader.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "attribute_keys.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Gives "" for a missing key or a value that is not a string, which cell then shows as "-". Only
// spaces are trimmed from the ends.
std::string member_text(const Json::Value& attributes, const std::string& key) {
  // Attributes that are absent or could not be parsed may not be an object, and find is meant for
  // objects.
  if (!attributes.isObject()) return "";
  const Json::Value* value = attributes.find(key.data(), key.data() + key.size());
  if (value == nullptr || !value->isString()) return "";
  std::string text = value->asString();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// Zero stands for missing or not numeric; duration_text and size_text turn it into an empty cell.
double member_number(const Json::Value& attributes, const std::string& key) {
  if (!attributes.isObject()) return 0;
  const Json::Value* value = attributes.find(key.data(), key.data() + key.size());
  return value != nullptr && value->isNumeric() ? value->asDouble() : 0;
}

// Text for one line of a table: invalid bytes replaced, control characters blanked.
std::string printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A length of 0 marks a byte that starts no valid sequence. It is replaced and skipped alone,
    // so decoding resumes at the very next byte and the loop moves on in every case.
    if (length == 0) {
      out += kReplacement;
    } else if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out.append(text, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  return out;
}

// A table cell: printable, cut to `width` characters with an ellipsis, padded; "-" when empty.
std::string cell(std::string_view text, size_t width) {
  const std::string clean = text.empty() ? "-" : printable(text);
  std::string out;
  size_t characters = 0;
  // Steps by whole sequences, so a multi-byte character is never cut in half. printable has
  // already removed invalid bytes, so length is not 0 here. Width counts code points, not screen
  // columns.
  for (size_t i = 0; i < clean.size() && characters < width; ++characters) {
    const size_t length = utf8_sequence_length(clean, i);
    // The last place becomes an ellipsis only if more text follows. With width 6, "abcdef" stays
    // whole and "abcdefgh" becomes "abcde…".
    if (characters + 1 == width && i + length < clean.size()) {
      out += "\xE2\x80\xA6";  // …
    } else {
      out.append(clean, i, length);
    }
    i += length;
  }
  // The loop stops at width at the latest, so this subtraction cannot wrap around.
  out.append(width - characters, ' ');
  return out;
}

std::string duration_text(double seconds) {
  // Written as a negated comparison so that NaN is refused along with zero and negatives. The
  // upper limit keeps lround within range.
  if (!(seconds > 0) || seconds > 1e9) return "";
  const long total = std::lround(seconds);
  char buffer[32];
  // 3725 seconds give "1:02:05", and 59.6 rounds to 60 and gives "1:00". Rounding comes before the
  // split, so the seconds field never shows 60.
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  }
  return buffer;
}

std::string size_text(double width, double height) {
  // Both sides must be positive; NaN fails the comparison as well. 1920 and 1080 give "1920x1080".
  if (!(width > 0) || !(height > 0)) return "";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.0fx%.0f", width, height);
  return buffer;
}

// What the row says beside the title: who made it, or how it was encoded.
std::string detail_text(const Json::Value& attributes, const std::string& kind) {
  if (kind == "photo") {
    return member_text(attributes, DAXIMDAcquisitionMake) + " " +
           member_text(attributes, DAXIMDAcquisitionModel);
  }
  if (kind == "video") return member_text(attributes, DAXIMDCodecs);
  return member_text(attributes, DAXIMDCreator);
}

// Columns: status, kind, duration, size, title, detail; the path last, whole.
const size_t kStatusWidth = 6;
// The header and the rows both use these widths, so a change here keeps them aligned.
const size_t kKindWidth = 8;
const size_t kDurationWidth = 8;
const size_t kSizeWidth = 11;
const size_t kTitleWidth = 28;
const size_t kDetailWidth = 28;

// "fail" means the call was made but the task is not ok, "error" that task.called is false.
// Missing attributes show as "-", so a failed task still fills every column.
std::string table_row(const Task& task, const Json::Value& attributes) {
  std::string row =
      cell(task.ok()     ? "ok"
           : task.called ? "fail"
                         : "error",
           kStatusWidth) +
      " " + cell(task.kind, kKindWidth) + " " +
      cell(duration_text(member_number(attributes, DAXIMDDurationSecond)), kDurationWidth) + " " +
      cell(size_text(member_number(attributes, DAXIMDResolutionWidthDPI),
                     member_number(attributes, DAXIMDResolutionHeightDPI)),
           kSizeWidth) +
      " ";
  if (task.ok()) {
    row += cell(member_text(attributes, DAXIMDTitle), kTitleWidth) + " " +
           cell(detail_text(attributes, task.kind), kDetailWidth);
  } else {
    // The first reason available wins: the error text, then the first log line, then the bare
    // result number.
    const std::string why = !task.error.empty() ? task.error
                            : !task.log.empty() ? task.log.front()
                                                : "result " + std::to_string(task.result);
    // The reason takes the place of title and detail together, 28 + 1 + 28 = 57 characters, so the
    // path still starts in the same column.
    row += cell(why, kTitleWidth + 1 + kDetailWidth);
  }
  // The path is not cut, but a newline in it would break the row.
  return row + " " + printable(task.path) + "\n";
}

// Appends text as a JSON string, quotes included. Invalid UTF-8 is replaced before escaping, and
// valid non-ASCII characters are written as they are.
void append_quoted(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const std::string valid = valid_utf8(text);
  *out += '"';
  for (const char c : valid) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control-character
    // test below; the unsigned copy prevents that.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (u < 0x20) {
          *out += "\\u00";
          *out += kHex[u >> 4];
          *out += kHex[u & 15];
        } else {
          *out += c;
        }
    }
  }
  *out += '"';
}

void append_real(double value, std::string* out) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  char buffer[32];
  // A number that began as a float is printed with the digits a float needs. 0.1f widened to
  // double would otherwise come out as 0.10000000149011612; here it gives 0.1. A double that does
  // not survive the round trip keeps its full precision.
  const float single = static_cast<float>(value);
  const std::to_chars_result done = static_cast<double>(single) == value
                                        ? std::to_chars(buffer, buffer + sizeof buffer, single)
                                        : std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<size_t>(done.ptr - buffer));
  *out += text;
  // Still a real when read back: "3.0", not "3".
  if (text.find_first_of(".e") == std::string_view::npos) *out += ".0";
}

// Serializes value recursively. indent is the number of spaces per level, and 0 means compact, all
// on one line. depth is the level value itself sits at, so its members go to depth + 1 and its
// closing bracket back to depth.
void append_json(const Json::Value& value, int indent, int depth, std::string* out) {
  const auto new_line = [&](int level) {
    if (indent == 0) return;
    *out += '\n';
    out->append(static_cast<size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case Json::nullValue:
      *out += "null";
      break;
    case Json::intValue:
      *out += std::to_string(value.asLargestInt());
      break;
    case Json::uintValue:
      *out += std::to_string(value.asLargestUInt());
      break;
    case Json::realValue:
      append_real(value.asDouble(), out);
      break;
    case Json::booleanValue:
      *out += value.asBool() ? "true" : "false";
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // Fetches the text as a range because a JSON string may contain NUL characters, which a C
      // string would cut short.
      value.getString(&begin, &end);
      append_quoted(std::string_view(begin, static_cast<size_t>(end - begin)), out);
      break;
    }
    case Json::arrayValue:
    case Json::objectValue: {
      const bool object = value.isObject();
      *out += object ? '{' : '[';
      // Closes at once, so an empty container stays "{}" or "[]" in the indented form too.
      if (value.empty()) {
        *out += object ? '}' : ']';
        break;
      }
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) *out += ',';
        first = false;
        new_line(depth + 1);
        if (object) {
          append_quoted(it.name(), out);
          *out += indent == 0 ? ":" : ": ";
        }
        append_json(*it, indent, depth + 1, out);
      }
      new_line(depth);
      *out += object ? '}' : ']';
      break;
    }
  }
}

// Ignores a parse failure; member_text and member_number check for an object before they look
// anything up.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  parse_json(text, &value);
  return value;
}

}  // namespace

std::string json_text(const Json::Value& value, int indent) {
  std::string out;
  append_json(value, indent, 0, &out);
  return out;
}

// Builds the reader on the first call and reuses it afterwards. The parser's messages are dropped,
// so a caller learns only whether the text was valid.
bool parse_json(const std::string& text, Json::Value* value) {
  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Takes three bytes at a time as a 24-bit group and cuts it into four 6-bit digits. Missing
  // bytes count as zero bits and their digits become '=': the single byte "M" (0x4D) gives digits
  // 19 and 16, hence "TQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string TaskWriter::table_header() {
  return cell("STATUS", kStatusWidth) + " " + cell("KIND", kKindWidth) + " " +
         cell("DURATION", kDurationWidth) + " " + cell("SIZE", kSizeWidth) + " " +
         cell("TITLE", kTitleWidth) + " " + cell("DETAIL", kDetailWidth) + " PATH\n";
}

std::string TaskWriter::format(const Task& task) const {
  if (format_ == OutputFormat::kTable) return table_row(task, parsed(task.attributes));
  return json(task);
}

std::string TaskWriter::json(const Task& task) const {
  // Members in a fixed order, the path first.
  const bool pretty = format_ == OutputFormat::kPrettyJson;
  const int indent = pretty ? 2 : 0;
  std::string out = "{";
  bool first = true;
  // Starts the next member: a comma unless it is the first, then the name and the colon. The
  // caller must append exactly one value straight after. Names are not escaped, so they have to be
  // plain literals.
  const auto member = [&](const char* name) {
    out += first ? "" : ",";
    first = false;
    out += pretty ? "\n  \"" : "\"";
    out += name;
    out += pretty ? "\": " : "\":";
  };
  member("path");
  append_quoted(task.path, &out);
  // The quoted path has its invalid bytes replaced and can no longer identify the file, so the
  // exact bytes are added here.
  if (!is_valid_utf8(task.path)) {
    member("path_base64");
    out += "\"" + base64(task.path) + "\"";
  }
  // Without a call there is no result to report, and the member is left out rather than given as
  // 0.
  if (task.called) {
    member("result");
    out += std::to_string(task.result);
  }
  if (!task.reason.empty()) {
    member("reason");
    append_quoted(task.reason, &out);
  }
  if (!task.error.empty()) {
    member("error");
    append_quoted(task.error, &out);
  }
  if (!task.log.empty()) {
    Json::Value log(Json::arrayValue);
    for (const std::string& line : task.log) log.append(line);
    member("log");
    // Depth 1, because the enclosing object was opened by hand and its members already sit one
    // level in.
    append_json(log, indent, 1, &out);
  }
  if (!task.attributes.empty()) {
    member("attributes");
    // The worker wrote them compact; only an indented view needs them read again.
    if (pretty) {
      append_json(parsed(task.attributes), indent, 1, &out);
    } else {
      out += task.attributes;
    }
  }
  // In the compact form the only raw newline written here is this last one, since append_quoted
  // escapes those inside strings. That keeps one object per line, provided task.attributes is
  // compact.
  return out + (pretty ? "\n}\n" : "}\n");
}

}  // namespace daxi::host
