#include "host_doubles.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "daxi_content_extract.h"

namespace daxi_test {

HostDoubles& doubles() {
  static HostDoubles state;
  return state;
}

void reset_doubles() {
  doubles() = HostDoubles();
  // Clears the record as raw bytes, padding included, because the structure has no default values
  // of its own.
  memset(&doubles().record, 0, sizeof doubles().record);
}

// Sets all four flags, so the kind chosen by an earlier call is switched off.
void answer_as(Kind kind) {
  doubles().is_music = kind == Kind::kMusic;
  doubles().is_playlist = kind == Kind::kPlaylist;
  doubles().is_photo = kind == Kind::kPhoto;
  doubles().is_video = kind == Kind::kVideo;
}

namespace {

void throw_if_asked(const char* function) {
  if (doubles().throw_in == function) throw std::runtime_error(std::string(function) + " threw");
}

// Records the call before it may throw, so "BlDAXIIndexIsMusic(mp3)" is listed even when that
// predicate is the one asked to throw.
int answer(const char* predicate, const char* extension, bool says_yes) {
  doubles().calls.push_back(std::string(predicate) + "(" + extension + ")");
  throw_if_asked(predicate);
  return says_yes ? 1 : 0;
}

// glibc's vsnprintf expands %m from errno, as syslog does.
void capture(int priority, const char* format, va_list args) {
  // The list is walked twice, once to measure and once to write, and a va_list cannot be reused
  // after vsnprintf has consumed it.
  va_list length_args;
  va_copy(length_args, args);
  const int length = vsnprintf(nullptr, 0, format, length_args);
  va_end(length_args);
  // A negative length means a formatting error and gives an empty text.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  vsnprintf(text.data(), text.size() + 1, format, args);
  doubles().log.push_back({priority, text});
}

}  // namespace
}  // namespace daxi_test

using daxi_test::doubles;

int DAXIIDX_GetMediaInfo(const char* path, __tag_DAXI_MEDIA_INFO* info) {
  doubles().calls.push_back(std::string("GetMediaInfo(") + path + ")");
  static const __tag_DAXI_MEDIA_INFO kZero{};
  // Has to come before the copy below, which overwrites what the caller passed in.
  doubles().record_zero_on_entry = memcmp(info, &kZero, sizeof *info) == 0;
  memcpy(info, &doubles().record, sizeof *info);
  // Set last, so that nothing else in this function can change errno before the caller sees it.
  if (doubles().fetch_errno != 0) errno = doubles().fetch_errno;
  return doubles().fetch_result;
}

extern "C" {
int BlDAXIIndexIsMusic(const char* extension) {
  return daxi_test::answer("BlDAXIIndexIsMusic", extension, doubles().is_music);
}
int BlDAXIIndexIsPlaylist(const char* extension) {
  return daxi_test::answer("BlDAXIIndexIsPlaylist", extension, doubles().is_playlist);
}
int BlDAXIIndexIsPhoto(const char* extension) {
  return daxi_test::answer("BlDAXIIndexIsPhoto", extension, doubles().is_photo);
}
int BlDAXIIndexIsVideo(const char* extension) {
  return daxi_test::answer("BlDAXIIndexIsVideo", extension, doubles().is_video);
}

void daxi_index_lock_exiv2(void) { ++doubles().exiv2_locks; }
void daxi_index_unlock_exiv2(void) { ++doubles().exiv2_unlocks; }

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  daxi_test::capture(priority, format, args);
  va_end(args);
}

// What a fortified build of the plug-in calls in place of syslog.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  daxi_test::capture(priority, format, args);
  va_end(args);
}
}

namespace DAXI {
namespace CONTENT_EXTRACT {

std::string GetFileExtension(const std::string& path, const Json::Value& config) {
  doubles().calls.push_back("GetFileExtension(" + path + ")");
  // Addresses are kept so a test can check that the very same objects were passed on; they are for
  // comparing, since the objects may be gone later.
  doubles().extension_path_seen = &path;
  doubles().extension_config_seen = &config;
  daxi_test::throw_if_asked("GetFileExtension");
  return doubles().extension;
}

bool GetTimeFromString(long* out, const std::string& text) {
  doubles().calls.push_back("GetTimeFromString(" + text + ")");
  daxi_test::throw_if_asked("GetTimeFromString");
  *out = doubles().time_value;
  // The time has been stored even when the answer is no, so a caller that ignores the result would
  // pick up a wrong value.
  return doubles().time_accepts;
}

}  // namespace CONTENT_EXTRACT
}  // namespace DAXI
