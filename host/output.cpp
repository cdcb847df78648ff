#include "output.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "attribute_keys.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

std::string member_text(const Json::Value& attributes, const std::string& key) {
  if (!attributes.isObject()) return "";
  const Json::Value* value = attributes.find(key.data(), key.data() + key.size());
  if (value == nullptr || !value->isString()) return "";
  std::string text = value->asString();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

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
  for (size_t i = 0; i < clean.size() && characters < width; ++characters) {
    const size_t length = utf8_sequence_length(clean, i);
    if (characters + 1 == width && i + length < clean.size()) {
      out += "\xE2\x80\xA6";  // …
    } else {
      out.append(clean, i, length);
    }
    i += length;
  }
  out.append(width - characters, ' ');
  return out;
}

std::string duration_text(double seconds) {
  if (!(seconds > 0) || seconds > 1e9) return "";
  const long total = std::lround(seconds);
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  }
  return buffer;
}

std::string size_text(double width, double height) {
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
const size_t kKindWidth = 8;
const size_t kDurationWidth = 8;
const size_t kSizeWidth = 11;
const size_t kTitleWidth = 28;
const size_t kDetailWidth = 28;

std::string table_row(const Entry& entry, const std::string& kind) {
  const Json::Value& attributes = entry.attributes;
  const bool ok = entry.has_result && entry.result == 1;
  std::string row =
      cell(ok                 ? "ok"
           : entry.has_result ? "fail"
                              : "error",
           kStatusWidth) +
      " " + cell(kind, kKindWidth) + " " +
      cell(duration_text(member_number(attributes, DAXIMDDurationSecond)), kDurationWidth) + " " +
      cell(size_text(member_number(attributes, DAXIMDResolutionWidthDPI),
                     member_number(attributes, DAXIMDResolutionHeightDPI)),
           kSizeWidth) +
      " ";
  if (ok) {
    row += cell(member_text(attributes, DAXIMDTitle), kTitleWidth) + " " +
           cell(detail_text(attributes, kind), kDetailWidth);
  } else {
    const std::string why = !entry.error.empty() ? entry.error
                            : !entry.log.empty() ? entry.log.front()
                                                 : "result " + std::to_string(entry.result);
    row += cell(why, kTitleWidth + 1 + kDetailWidth);
  }
  // The path is not cut, but a newline in it would break the row.
  return row + " " + printable(entry.path) + "\n";
}

}  // namespace

Json::Value valid_utf8_value(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return Json::Value(valid_utf8(std::string_view(begin, static_cast<size_t>(end - begin))));
  }
  if (value.isArray()) {
    Json::Value out(Json::arrayValue);
    for (const Json::Value& element : value) out.append(valid_utf8_value(element));
    return out;
  }
  if (value.isObject()) {
    Json::Value out(Json::objectValue);
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[valid_utf8(it.name())] = valid_utf8_value(*it);
    }
    return out;
  }
  return value;
}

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

EntryWriter::EntryWriter(OutputFormat format) : format_(format) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = format == OutputFormat::kPrettyJson ? "  " : "";
  builder["emitUTF8"] = true;
  writer_.reset(builder.newStreamWriter());
}

std::string EntryWriter::table_header() {
  return cell("STATUS", kStatusWidth) + " " + cell("KIND", kKindWidth) + " " +
         cell("DURATION", kDurationWidth) + " " + cell("SIZE", kSizeWidth) + " " +
         cell("TITLE", kTitleWidth) + " " + cell("DETAIL", kDetailWidth) + " PATH\n";
}

std::string EntryWriter::format(const Entry& entry, const std::string& kind) {
  if (format_ == OutputFormat::kTable) return table_row(entry, kind);
  return json(entry);
}

std::string EntryWriter::value_text(const Json::Value& value) {
  std::ostringstream out;
  writer_->write(value, &out);
  return out.str();
}

std::string EntryWriter::json(const Entry& entry) {
  // Members in a fixed order, the path first; jsoncpp alone would sort them by name.
  std::vector<std::pair<const char*, Json::Value>> members;
  members.emplace_back("path", Json::Value(valid_utf8(entry.path)));
  if (!is_valid_utf8(entry.path)) members.emplace_back("path_base64", base64(entry.path));
  if (entry.has_result) members.emplace_back("result", Json::Value(entry.result));
  if (!entry.error.empty()) members.emplace_back("error", Json::Value(valid_utf8(entry.error)));
  if (!entry.log.empty()) {
    Json::Value log(Json::arrayValue);
    for (const std::string& line : entry.log) log.append(valid_utf8(line));
    members.emplace_back("log", log);
  }
  if (entry.has_result) {
    members.emplace_back("attributes", entry.attributes.isNull()
                                           ? Json::Value(Json::objectValue)
                                           : valid_utf8_value(entry.attributes));
  }

  const bool pretty = format_ == OutputFormat::kPrettyJson;
  std::string out = pretty ? "{\n" : "{";
  for (size_t i = 0; i < members.size(); ++i) {
    std::string value = value_text(members[i].second);
    if (pretty) {
      // A nested value is written from column 0; JSON strings hold no raw newline to disturb.
      for (size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 3)) {
        value.insert(at + 1, "  ");
      }
      out += "  \"" + std::string(members[i].first) + "\" : " + value;
      out += i + 1 < members.size() ? ",\n" : "\n";
    } else {
      out += "\"" + std::string(members[i].first) + "\":" + value;
      if (i + 1 < members.size()) out += ",";
    }
  }
  return out + "}\n";
}

}  // namespace daxi::host
