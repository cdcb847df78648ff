#include "output/output.h"

#include <json/reader.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ascii_text.h"
#include "attribute_table.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

std::string member_text(const Json::Value& attributes, const std::string& key) {
  if (!attributes.isObject()) return "";
  const Json::Value* value = attributes.find(key.data(), key.data() + key.size());
  if (value == nullptr || !value->isString()) return "";
  return std::string(trimmed(value->asString(), " ", " "));
}

double member_number(const Json::Value& attributes, const std::string& key) {
  if (!attributes.isObject()) return 0;
  const Json::Value* value = attributes.find(key.data(), key.data() + key.size());
  return value != nullptr && value->isNumeric() ? value->asDouble() : 0;
}

// Text for one line of a table: invalid bytes replaced, control characters blanked.
std::string printable(std::string_view text) {
  std::string out = valid_utf8(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

// The code point of the well-formed sequence of `length` bytes at text[i].
char32_t code_point(std::string_view text, size_t i, size_t length) {
  static const unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(text[i]) & kLeadBits[length];
  for (size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Marks drawn on the character before them, and invisible format characters.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF},
};

// East Asian wide and fullwidth characters and emoji shown as pictures: two columns.
constexpr Range kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F265}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t kSize>
bool in_ranges(const Range (&ranges)[kSize], char32_t c) {
  for (const Range& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Columns a character takes on a terminal. A table of our own rather than wcwidth(), so that the
// table lines up the same under any locale, "C" included.
size_t display_width(char32_t c) {
  if (in_ranges(kZeroWidth, c)) return 0;
  return in_ranges(kDoubleWidth, c) ? 2 : 1;
}

// Columns a printable text takes.
size_t text_width(std::string_view clean) {
  size_t width = 0;
  for (size_t i = 0; i < clean.size(); i += utf8_sequence_length(clean, i)) {
    width += display_width(code_point(clean, i, utf8_sequence_length(clean, i)));
  }
  return width;
}

// A table cell of `width` columns: printable, cut with an ellipsis when wider, padded; "-" when
// empty. A wide character that would straddle the ellipsis gives way to it.
std::string cell(std::string_view text, size_t width) {
  const std::string clean = text.empty() ? "-" : printable(text);
  const size_t whole = text_width(clean);
  const size_t room = whole <= width ? width : width - 1;  // the ellipsis takes one column
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < clean.size();) {
    const size_t length = utf8_sequence_length(clean, i);
    const size_t columns = display_width(code_point(clean, i, length));
    if (used + columns > room) break;
    out.append(clean, i, length);
    used += columns;
    i += length;
  }
  if (whole > width) {
    out += "\xE2\x80\xA6";  // …
    ++used;
  }
  out.append(width - used, ' ');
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

// Whether `text` begins with the non-empty `word` and a blank or its end, case aside.
bool begins_with_word(std::string_view text, std::string_view word) {
  return !word.empty() && ascii_iequals(text.substr(0, word.size()), word) &&
         (text.size() == word.size() || text[word.size()] == ' ');
}

// Columns: status, kind, duration, size, title, detail; the path last.
const size_t kStatusWidth = 7;  // "partial"
const size_t kKindWidth = 8;
const size_t kDurationWidth = 8;
const size_t kSizeWidth = 11;
const size_t kTitleWidth = 28;
const size_t kDetailWidth = 28;
const size_t kNarrowestText = 8;  // title, detail or path on a narrow terminal

struct Layout {
  size_t title = kTitleWidth;
  size_t detail = kDetailWidth;
  size_t path = 0;  // 0: the whole path, however long
};

// Off a terminal the path is whole; on one, the title, detail and path share what the other
// columns leave, so that a row does not wrap.
Layout layout_for(unsigned columns) {
  Layout layout;
  if (columns == 0) return layout;
  const size_t fixed = kStatusWidth + kKindWidth + kDurationWidth + kSizeWidth + 6;  // 6 blanks
  const size_t room = std::max<size_t>(columns > fixed ? columns - fixed : 0, 3 * kNarrowestText);
  layout.title = std::clamp(room / 3, kNarrowestText, kTitleWidth);
  layout.detail = layout.title;
  layout.path = room - layout.title - layout.detail;
  return layout;
}

// The path's last `width` columns, so that the file's name stays in sight.
std::string path_cell(std::string_view path, size_t width) {
  const std::string clean = printable(path);
  if (width == 0 || text_width(clean) <= width) return clean;
  size_t from = clean.size();
  size_t used = 1;  // the ellipsis
  while (from > 0) {
    size_t start = from - 1;
    while (start > 0 && (static_cast<unsigned char>(clean[start]) & 0xC0) == 0x80) --start;
    used += display_width(code_point(clean, start, from - start));
    if (used > width) break;
    from = start;
  }
  return "\xE2\x80\xA6" + clean.substr(from);  // …
}

}  // namespace

// What the row says beside the title: who made it, or how it was encoded. The texts the table
// names for the kind are joined by a blank; one that begins with those before it, as a model
// often does with its make ("Canon", "Canon PowerShot S40"), stands alone.
std::string detail_text(const Json::Value& attributes, const std::string& kind) {
  const unsigned bit = kind_named(kind);
  std::string detail;
  for (const AttributeInfo& attribute : kAttributeTable) {
    if ((attribute.detail & bit) == 0) continue;
    std::string text = member_text(attributes, attribute.key);
    // A text missing leaves no blank behind.
    if (text.empty()) continue;
    if (!detail.empty() && !begins_with_word(text, detail)) text = detail + " " + text;
    detail = std::move(text);
  }
  return detail;
}

std::string table_header(unsigned columns) {
  const Layout layout = layout_for(columns);
  return cell("STATUS", kStatusWidth) + " " + cell("KIND", kKindWidth) + " " +
         cell("DURATION", kDurationWidth) + " " + cell("SIZE", kSizeWidth) + " " +
         cell("TITLE", layout.title) + " " + cell("DETAIL", layout.detail) + " PATH\n";
}

std::string table_row(const Task& task, unsigned columns) {
  const Layout layout = layout_for(columns);
  Json::Value attributes;
  if (!task.attributes.empty()) parse_json(task.attributes, &attributes);
  const bool ok = task.ok();
  const bool partial = task.partial();
  std::string row =
      cell(ok            ? "ok"
           : partial     ? "partial"
           : task.called ? "fail"
                         : "error",
           kStatusWidth) +
      " " + cell(task.kind, kKindWidth) + " " +
      cell(duration_text(member_number(attributes, DAXIMDDurationSecond)), kDurationWidth) + " " +
      cell(size_text(member_number(attributes, DAXIMDResolutionWidthDPI),
                     member_number(attributes, DAXIMDResolutionHeightDPI)),
           kSizeWidth) +
      " ";
  if (ok || partial) {
    row += cell(member_text(attributes, DAXIMDTitle), layout.title) + " " +
           cell(detail_text(attributes, task.kind), layout.detail);
  } else {
    row += cell(task.reason, layout.title + 1 + layout.detail);
  }
  // A newline in the path would break the row.
  return row + " " + path_cell(task.path, layout.path) + "\n";
}

unsigned terminal_columns(int fd) {
  if (!isatty(fd)) return 0;
  winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const unsigned long n = columns != nullptr ? std::strtoul(columns, nullptr, 10) : 0;
  return n > 0 && n < 10000 ? static_cast<unsigned>(n) : 80;
}

std::string TaskWriter::format(const Task& task) const {
  if (format_ == OutputFormat::kTable) return table_row(task, columns_);
  return json(task);
}

std::string TaskWriter::json(const Task& task) const {
  // Members in a fixed order, the path first.
  const bool pretty = format_ == OutputFormat::kPrettyJson;
  const int indent = pretty ? 2 : 0;
  std::string out = "{";
  bool first = true;
  const auto member = [&](const char* name) {
    out += first ? "" : ",";
    first = false;
    out += pretty ? "\n  \"" : "\"";
    out += name;
    out += pretty ? "\": " : "\":";
  };
  member("path");
  append_quoted(task.path, &out);
  if (!is_valid_utf8(task.path)) {
    member("path_base64");
    out += "\"" + base64(task.path) + "\"";
  }
  if (task.called) {
    member("result");
    out += std::to_string(task.result);
  }
  if (!task.reason.empty()) {
    member("reason");
    append_quoted(task.reason, &out);
  }
  if (task.partial()) {
    member("partial");
    out += "true";
  }
  if (!task.error.empty()) {
    member("error");
    append_quoted(task.error, &out);
  }
  if (!task.log.empty()) {
    Json::Value log(Json::arrayValue);
    for (const std::string& line : task.log) log.append(line);
    member("log");
    append_json(log, indent, 1, &out);
  }
  if (!task.attributes.empty()) {
    member("attributes");
    // The worker wrote them compact; only an indented view needs them read again.
    if (pretty) {
      Json::Value attributes;
      parse_json(task.attributes, &attributes);
      append_json(attributes, indent, 1, &out);
    } else {
      out += task.attributes;
    }
  }
  return out + (pretty ? "\n}\n" : "}\n");
}

}  // namespace daxi::host
