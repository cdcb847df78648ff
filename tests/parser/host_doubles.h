// Test doubles of the two host libraries and of syslog, defined in the test executable so that
// the loaded plug-in binds to them. Each test sets up `doubles()` and reads back what was called.
#pragma once

#include <json/value.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "daxi_media_index.h"

namespace daxi_test {

struct LogLine {
  int priority;
  std::string text;
};

struct HostDoubles {
  // What DAXIIDX_GetMediaInfo copies into the caller's record, returns and leaves in errno
  // (0: errno untouched).
  __tag_DAXI_MEDIA_INFO record;
  int fetch_result = 0;
  int fetch_errno = 0;

  std::string extension = "kind-ext";
  bool is_music = false;
  bool is_playlist = false;
  bool is_photo = false;
  bool is_video = false;

  bool time_accepts = false;
  long time_value = 0;

  // Where a double throws std::runtime_error instead of answering: "" (nowhere),
  // "GetFileExtension", "BlDAXIIndexIsMusic" or "GetTimeFromString".
  std::string throw_in;

  // How often the media library's exiv2 lock was taken and given back.
  int exiv2_locks = 0;
  int exiv2_unlocks = 0;

  // One entry per call, such as "GetFileExtension(a.mp3)", in call order.
  std::vector<std::string> calls;
  std::vector<LogLine> log;
  bool record_zero_on_entry = false;
  const std::string* extension_path_seen = nullptr;
  const Json::Value* extension_config_seen = nullptr;
};

// Cleared to the defaults above (record all zero) by reset_doubles().
HostDoubles& doubles();
void reset_doubles();

enum class Kind { kMusic, kPlaylist, kPhoto, kVideo, kNone };

// Makes exactly the predicate of that kind say yes (none for kNone).
void answer_as(Kind kind);

// Puts text into a record field, NUL-padded; throws (failing the test) when it does not fit.
template <size_t kRoom>
void set_text(char (&field)[kRoom], const std::string& text) {
  static_assert(kRoom > 0, "record text field");
  if (text.size() >= kRoom) throw std::length_error("text longer than its record field");
  std::fill(field, field + kRoom, '\0');
  text.copy(field, kRoom);
}

}  // namespace daxi_test
