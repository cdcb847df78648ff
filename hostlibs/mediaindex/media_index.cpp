// The library's entry points: the kind predicates, and DAXIIDX_GetMediaInfo, which checks the
// file, picks the reader its format's row names and turns every failure into -1 with errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/taglib.h>
#include <taglib/tdebuglistener.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <new>
#include <string>

#include "av_library.h"
#include "daxi_media_index.h"
#include "daxi_media_library.h"
#include "file_extension.h"
#include "formats.h"
#include "readers.h"

namespace {

using daxi::media::Format;

// exiv2's XMP toolkit is shared by every thread of the process; this lock serialises its use.
std::mutex xmp_mutex;

void lock_xmp(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

class QuietTagLib : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// Runs when the library is loaded, before any call, so the plug-in's own exiv2 calls in the same
// process find the toolkit ready and BMFF images (HEIF, AVIF, CR3) readable.
struct LoadTime {
  LoadTime() {
    Exiv2::XmpParser::initialize(lock_xmp, &xmp_mutex);
    Exiv2::enableBMFF(true);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    TagLib::setDebugListener(&quiet_taglib);
  }
  // exiv2 keeps the XMP namespaces it met in files until the toolkit is shut down.
  ~LoadTime() { Exiv2::XmpParser::terminate(); }
  QuietTagLib quiet_taglib;
};

const LoadTime load_time;

// 0, or the errno value that says why the path is no file to read.
int check_file(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  // A FIFO or a device would block or never end; none is a media file.
  return S_ISREG(status.st_mode) ? 0 : EINVAL;
}

// 0, or the errno value that says why the file cannot be opened.
int check_readable(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// The extension every file is read by, when one is forced on all; empty: each file's own.
std::string forced_extension;

int read_video(const char* path, const char* demuxer, __tag_DAXI_MEDIA_INFO& info) {
  const daxi::media::AvLibrary* library = daxi::media::av_library_for_file();
  return library != nullptr ? library->read_video(path, demuxer, info) : ELIBACC;
}

int read_media(const char* path, __tag_DAXI_MEDIA_INFO& info) {
  if (strlen(path) >= sizeof info.szPath) return ENAMETOOLONG;
  // The path as given, byte for byte: the caller opens the file again under it.
  strcpy(info.szPath, path);
  if (const int error = check_file(path)) return error;
  const Format* format = daxi::media::format_of(
      forced_extension.empty() ? daxi::file_extension(path).c_str() : forced_extension.c_str());
  const daxi_index_kind kind = format != nullptr ? kind_of(format->reader) : DAXI_INDEX_KIND_NONE;
  // These readers' own opening tells why a file cannot be read; libavformat says only that it
  // failed.
  if (kind == DAXI_INDEX_KIND_MUSIC) return daxi::media::read_audio(path, *format, info);
  if (kind == DAXI_INDEX_KIND_PLAYLIST) return daxi::media::read_playlist(path, *format, info);
  if (kind == DAXI_INDEX_KIND_PHOTO) return daxi::media::read_photo(path, info);
  if (const int error = check_readable(path)) return error;
  if (kind == DAXI_INDEX_KIND_VIDEO) return read_video(path, format->demuxers[0].name, info);
  // A file of no kind we read is not a failure to read it: the record holds its path alone, and
  // the caller's own predicates say it is of no known kind.
  return 0;
}

}  // namespace

int DAXIIDX_GetMediaInfo(const char* path, __tag_DAXI_MEDIA_INFO* info) {
  int error;
  const int saved_errno = errno;
  try {
    error = path == nullptr || info == nullptr ? EINVAL : read_media(path, *info);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  } catch (...) {
    error = EINVAL;
  }
  // errno speaks only of a failure; what the readers' libraries left in it on success is not ours.
  errno = error != 0 ? error : saved_errno;
  return error != 0 ? -1 : 0;
}

daxi_index_kind daxi_index_kind_of(const char* extension) {
  const Format* format = daxi::media::format_of(extension);
  return format != nullptr ? kind_of(format->reader) : DAXI_INDEX_KIND_NONE;
}

extern "C" {

int BlDAXIIndexIsMusic(const char* extension) {
  return daxi_index_kind_of(extension) == DAXI_INDEX_KIND_MUSIC;
}
int BlDAXIIndexIsPlaylist(const char* extension) {
  return daxi_index_kind_of(extension) == DAXI_INDEX_KIND_PLAYLIST;
}
int BlDAXIIndexIsPhoto(const char* extension) {
  return daxi_index_kind_of(extension) == DAXI_INDEX_KIND_PHOTO;
}
int BlDAXIIndexIsVideo(const char* extension) {
  return daxi_index_kind_of(extension) == DAXI_INDEX_KIND_VIDEO;
}

}  // extern "C"

void daxi_index_read_as(const char* extension) {
  forced_extension = extension == nullptr ? "" : extension;
}

const char* daxi_index_library_versions(void) {
  static const std::string versions = [] {
    std::string error;
    const daxi::media::AvLibrary* av = daxi::media::av_library(&error);
    return "exiv2 " + Exiv2::versionString() + "\nTagLib " + std::to_string(TAGLIB_MAJOR_VERSION) +
           "." + std::to_string(TAGLIB_MINOR_VERSION) + "." + std::to_string(TAGLIB_PATCH_VERSION) +
           "\n" + (av != nullptr ? av->version() : error) + "\n";
  }();
  return versions.c_str();
}

daxi_index_avformat daxi_index_avformat_use(const char* extension) {
  const Format* format = daxi::media::format_of(extension);
  return format != nullptr ? format->avformat : DAXI_INDEX_AVFORMAT_NEVER;
}

int daxi_index_load_avformat(void) { return daxi::media::av_library() != nullptr ? 1 : 0; }
