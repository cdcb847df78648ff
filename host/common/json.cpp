/*
 * Writes jsoncpp values as JSON text, reads JSON text back, and encodes bytes as base64. json_text
 * starts append_json at depth 0, which calls itself for nested values and hands strings and member
 * names to append_quoted and reals to append_real. The writers append to the caller's string, so a
 * whole tree is built in one buffer.
 */
#include "common/json.h"

#include <json/reader.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "utf8_text.h"

namespace daxi::host {
namespace {

void append_real(double value, std::string* out) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  // The shortest text of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // to_chars does not run out of room.
  char buffer[32];
  const float single = static_cast<float>(value);
  // The double of 0.5 survives the trip through float and is written as a float; the double
  // nearest 0.1 does not, and is written as a double.
  const std::to_chars_result done = static_cast<double>(single) == value
                                        ? std::to_chars(buffer, buffer + sizeof buffer, single)
                                        : std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<size_t>(done.ptr - buffer));
  *out += text;
  // Still a real when read back: "3.0", not "3".
  if (text.find_first_of(".e") == std::string_view::npos) *out += ".0";
}

}  // namespace

void append_quoted(std::string_view text, std::string* out, Repair repair) {
  static const char kHex[] = "0123456789abcdef";
  const std::string valid =
      repair == Repair::kReplace ? valid_utf8(text) : utf8_or_windows_1252(text);
  *out += '"';
  for (const char c : valid) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass the
    // test for control characters below.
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

// `depth` is the level of the value itself. The caller has already placed its first line, so only
// members, at depth + 1, and the closing bracket, at depth, are indented here.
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
      // Taken as a range, not as a C string, so that a text with a NUL byte inside is written
      // whole.
      value.getString(&begin, &end);
      append_quoted(std::string_view(begin, static_cast<size_t>(end - begin)), out,
                    Repair::kWindows1252);
      break;
    }
    case Json::arrayValue:
    case Json::objectValue: {
      const bool object = value.isObject();
      *out += object ? '{' : '[';
      // Leaves before any line break, so an empty container stays {} or [] when indented too.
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
          append_quoted(it.name(), out, Repair::kWindows1252);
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

std::string json_text(const Json::Value& value, int indent) {
  std::string out;
  append_json(value, indent, 0, &out);
  return out;
}

bool parse_json(const std::string& text, Json::Value* value) {
  // One a thread: a reader keeps the state of its parse, and the search service parses in several.
  static thread_local const std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  // The parser's messages are dropped; callers learn only whether the text parsed.
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

// Each three bytes become four digits, and a short last group is padded with '='. The single byte
// 0x4d gives the group 0x4d0000, whose first two digits are 19 (T) and 16 (Q), so the result is
// "TQ==". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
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

}  // namespace daxi::host
