// ASCII-only text helpers shared by both host libraries: no locale, so a result never depends on
// the machine's settings.
#pragma once

#include <string>
#include <string_view>

namespace daxi {

inline constexpr std::string_view kAsciiBlanks = " \t\n\v\f\r";
// Fixed-size fields of cameras and tag writers are padded with NULs, sometimes after blanks.
inline constexpr std::string_view kBlanksAndNul(" \t\n\v\f\r\0", 7);

// `text` without the leading characters of `front` and the trailing ones of `back`.
inline std::string_view trimmed(std::string_view text, std::string_view front = kAsciiBlanks,
                                std::string_view back = kAsciiBlanks) {
  const size_t first = text.find_first_not_of(front);
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first);
  const size_t last = text.find_last_not_of(back);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

inline std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace daxi
