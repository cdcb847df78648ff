// One file's way through a run: made from the input, filled by a worker's call or by the program
// when the file never reached one, and read by the output, the summary and the index alike.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace daxi::host {

// Why a file gave no result 1, as a script reads it. Texts, since they go out as they are.
namespace reason {
inline constexpr char kUnsupported[] = "unsupported";  // no kind claims the file
inline constexpr char kNotFound[] = "not-found";
inline constexpr char kNotRegular[] = "not-regular";  // a device, a socket, a folder on stdin
inline constexpr char kUnreadable[] = "unreadable";   // permission, or an unreadable folder
inline constexpr char kFolderLoop[] = "folder-loop";
inline constexpr char kCorrupt[] = "corrupt";      // the media library could not parse it
inline constexpr char kTooLarge[] = "too-large";   // past one of the media library's budgets
inline constexpr char kTimeout[] = "timeout";      // past --timeout
inline constexpr char kCrashed[] = "crashed";      // the worker died on it
inline constexpr char kException[] = "exception";  // an exception left GetMeta
inline constexpr char kMemory[] = "memory";        // past --max-memory, or out of memory
}  // namespace reason

// What stat said of a file when it was taken in; what tells a changed file from an unchanged one.
struct FileStat {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
};

inline FileStat file_stat(const struct stat& st) {
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Whether the media library reads a file with libavformat, as its extension tells: always, only
// when the other library finds the file lacking, or never.
enum class Avformat { kNever, kMaybe, kAlways };

struct Task {
  std::string path;
  std::string kind;  // "audio", "playlist", "photo", "video" or "other", told once
  Avformat avformat = Avformat::kNever;  // told with the kind
  bool folder = false;                   // a folder the walk skipped
  bool file = false;                     // a regular file, and stat holds what stat said of it
  FileStat stat;

  bool called = false;  // GetMeta returned, and result holds what it returned
  int result = 0;
  std::string reason;            // empty when result is 1
  std::string error;             // a person's text when GetMeta did not return, or was never called
  std::string attributes;        // the output object as JSON text, "" when GetMeta never ran
  std::vector<std::string> log;  // the plug-in's syslog lines for this file

  bool ok() const { return called && result == 1; }
  // GetMeta threw after it had written attributes: they are true, but end where it stopped.
  bool partial() const {
    return !called && (reason == reason::kException || reason == reason::kMemory) &&
           !attributes.empty() && attributes != "{}";
  }
  // A failure that says nothing bad of the file, and so does not fail the run.
  bool unsupported() const { return reason == reason::kUnsupported; }
};

}  // namespace daxi::host
