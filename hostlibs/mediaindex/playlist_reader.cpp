// Playlists: m3u/m3u8, pls, xspf and wpl. Only the playlist's own title, creator and annotation,
// and the sum of its entries' known durations; an entry is never opened.
//
// A playlist is read whole, up to 8 MiB; a larger one is refused with EFBIG rather than summed in
// part, since a partial sum would understate the duration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>
#include <pugixml.hpp>

#include "ascii_text.h"
#include "readers.h"
#include "record_text.h"
#include "utf16_text.h"
#include "utf8_text.h"

namespace daxi::media {

namespace {

constexpr size_t kMaxPlaylistBytes = 8 << 20;

int read_bytes(const std::string& path, std::string& bytes) {
  // Non-blocking so that a FIFO named like a playlist cannot stall the open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  int result = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    result = errno;
  } else if (!S_ISREG(st.st_mode)) {
    result = EINVAL;
  } else if (st.st_size > static_cast<off_t>(kMaxPlaylistBytes)) {
    result = EFBIG;
  } else {
    // In chunks up to the end, which may lie beyond the size seen above if the file grows.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[64 * 1024];
    while (bytes.size() <= kMaxPlaylistBytes) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = errno;
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    if (bytes.size() > kMaxPlaylistBytes) result = EFBIG;
  }
  close(fd);
  return result;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// UTF-8 with the BOM stripped. A BOM names the charset; without one an m3u8 is UTF-8 by its name,
// and other text playlists are taken as UTF-8 when they are valid UTF-8, else as Windows-1252.
std::string decoded_text(std::string_view bytes, bool utf8_by_name) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), true);
  if (starts_with(bytes, "\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), false);
  return utf8_by_name ? std::string(bytes) : utf8_or_windows_1252(bytes);
}

// Calls f with each line, without its end (LF, CRLF or a lone CR).
template <typename F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Sums the durations that are known: "-1" and anything that is not a number mean unknown.
class DurationSum {
 public:
  void add(std::string_view text, double unit_seconds) {
    text = trimmed(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || !std::isfinite(value) || value < 0) return;
    total_ += value * unit_seconds;
  }

  void store(__tag_DAXI_MEDIA_INFO& info) const {
    const auto seconds = static_cast<float>(total_);
    if (std::isfinite(seconds)) info.fDuration = seconds;
  }

 private:
  double total_ = 0;
};

void read_m3u(std::string_view text, __tag_DAXI_MEDIA_INFO& info) {
  static constexpr std::string_view kEntry = "#EXTINF:", kTitle = "#PLAYLIST:";
  DurationSum durations;
  for_each_line(text, [&](std::string_view line) {
    if (starts_with(line, kEntry)) {
      // "#EXTINF:<seconds>[ attributes],<display title>"
      const std::string_view rest = line.substr(kEntry.size());
      durations.add(rest.substr(0, rest.find_first_of(" ,")), 1);
    } else if (starts_with(line, kTitle) && !info.szTitle[0]) {
      set_text(info.szTitle, trimmed(line.substr(kTitle.size())));
    }
  });
  durations.store(info);
}

bool is_pls(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return ascii_iequals(trimmed(text.substr(0, end)), "[playlist]");
}

// "[playlist]" then "FileN=", "TitleN=", "LengthN=" (seconds, -1 for a stream), in any case.
int read_pls(std::string_view text, __tag_DAXI_MEDIA_INFO& info) {
  static constexpr std::string_view kLength = "length";
  if (!is_pls(trimmed(text))) return EINVAL;
  bool in_playlist = false;
  std::map<std::string, std::string_view> lengths;  // by entry number: a repeated key counts once
  for_each_line(text, [&](std::string_view line) {
    line = trimmed(line);
    if (starts_with(line, "[")) {
      in_playlist = ascii_iequals(line, "[playlist]");
      return;
    }
    const size_t equals = line.find('=');
    if (!in_playlist || equals == std::string_view::npos) return;
    const std::string_view key = trimmed(line.substr(0, equals));
    if (key.size() > kLength.size() && ascii_iequals(key.substr(0, kLength.size()), kLength)) {
      lengths[std::string(key.substr(kLength.size()))] = line.substr(equals + 1);
    }
  });
  DurationSum durations;
  for (const auto& [entry, length] : lengths) durations.add(length, 1);
  durations.store(info);
  return 0;
}

std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (const pugi::xml_node& node : parent.children()) {
    if (node.type() == pugi::node_element && local_name(node) == name) return node;
  }
  return {};
}

std::string_view text_of(const pugi::xml_node& node) { return trimmed(node.child_value()); }

// <playlist><title/><creator/><annotation/><trackList><track><duration>ms</duration>...
void read_xspf(const pugi::xml_node& playlist, __tag_DAXI_MEDIA_INFO& info) {
  set_text(info.szTitle, text_of(child(playlist, "title")));
  set_text(info.szArtist, text_of(child(playlist, "creator")));
  set_text(info.szComment, text_of(child(playlist, "annotation")));
  DurationSum durations;
  for (const pugi::xml_node& track : child(playlist, "trackList").children()) {
    if (local_name(track) == "track") durations.add(text_of(child(track, "duration")), 0.001);
  }
  durations.store(info);
}

// <smil><head><title/><author/><meta name="Author" content="..."/>; entries carry no durations.
void read_wpl(const pugi::xml_node& smil, __tag_DAXI_MEDIA_INFO& info) {
  const pugi::xml_node head = child(smil, "head");
  const auto meta = [&](std::string_view name) -> std::string_view {
    for (const pugi::xml_node& node : head.children()) {
      if (local_name(node) == "meta" && ascii_iequals(node.attribute("name").value(), name)) {
        return trimmed(node.attribute("content").value());
      }
    }
    return {};
  };
  std::string_view title = text_of(child(head, "title"));
  std::string_view author = text_of(child(head, "author"));
  set_text(info.szTitle, title.empty() ? meta("Title") : title);
  set_text(info.szArtist, author.empty() ? meta("Author") : author);
  set_text(info.szComment, meta("Description"));
}

// pugixml knows no DTD: a DOCTYPE is skipped, and an entity it declares is neither fetched nor
// expanded (a reference to it stays as its literal text).
int read_xml(std::string_view bytes, __tag_DAXI_MEDIA_INFO& info) {
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) return EINVAL;
  const pugi::xml_node root = document.document_element();
  if (local_name(root) == "playlist") {
    read_xspf(root, info);
  } else if (local_name(root) == "smil") {
    read_wpl(root, info);
  } else {
    return EINVAL;
  }
  return 0;
}

}  // namespace

int read_playlist(const std::string& path, const Format& format, __tag_DAXI_MEDIA_INFO& info) {
  std::string bytes;
  if (const int error = read_bytes(path, bytes)) return error;
  if (format.reader == Reader::kXmlPlaylist) return read_xml(bytes, info);
  const std::string text = decoded_text(bytes, format.reader == Reader::kM3u8);
  if (format.reader == Reader::kPls) return read_pls(text, info);
  // Radio sites often serve a pls under an m3u name.
  if (is_pls(trimmed(text))) return read_pls(text, info);
  read_m3u(text, info);
  return 0;
}

}  // namespace daxi::media
