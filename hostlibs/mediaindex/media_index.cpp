// The library's entry points: the kind predicates, and DAXIIDX_GetMediaInfo, which checks the
// file, picks the reader of its kind and turns every failure into -1 with errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/taglib.h>
#include <taglib/tdebuglistener.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "ascii_text.h"
#include "av_library.h"
#include "daxi_media_index.h"
#include "daxi_media_library.h"
#include "file_extension.h"
#include "readers.h"

namespace {

// Only extensions a reader of the kind can read.
constexpr std::string_view kMusic[] = {
    "mp3", "mp2", "flac", "ogg", "oga", "opus", "spx", "m4a", "m4b", "m4p", "m4r", "aac",  //
    "wav", "w64", "aif", "aiff", "aifc", "wma", "ape", "wv", "mpc", "tta", "dsf", "dff",   //
    "mka", "alac", "ac3", "eac3", "ec3", "dts", "amr", "awb", "caf", "au", "ra", "tak",    //
    "adts", "aax", "shn",                                                                  //
    // tracker modules, through libopenmpt
    "xm", "s3m", "mod", "it",  //
};
constexpr std::string_view kPlaylist[] = {"m3u", "m3u8", "pls", "xspf", "wpl"};
constexpr std::string_view kPhoto[] = {
    "jpg", "jpeg", "jpe", "png", "tif", "tiff", "webp", "heic", "heif", "hif", "avif", "gif",  //
    "bmp", "psd", "jp2", "pgf", "jxl",                                                         //
    // camera raw
    "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "rw2", "raf",  //
    "pef", "srw", "mrw", "3fr", "erf", "mef", "mos", "kdc", "dcr", "rwl", "iiq",         //
};
constexpr std::string_view kVideo[] = {
    "mp4", "m4v", "mov", "qt", "mkv", "webm", "mk3d", "avi", "divx", "wmv", "asf", "flv",  //
    "f4v", "mpg", "mpeg", "mpe", "m2v", "vob", "ts", "m2ts", "mts", "m2t", "tod", "3gp",   //
    "3g2", "ogv", "rm", "rmvb", "mxf", "dv", "mjpeg", "mjpg", "y4m", "nut",                //
    // Ogg Theora as some encoders name it
    "oggtheora",  //
};

// Any letter case, with or without one leading dot.
template <size_t kSize>
bool listed(const std::string_view (&table)[kSize], const char* extension) {
  if (extension == nullptr) return false;
  std::string_view text(extension);
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  return std::find(std::begin(table), std::end(table), daxi::ascii_lower(text)) != std::end(table);
}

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

int read_video(const char* path, __tag_DAXI_MEDIA_INFO& info) {
  const daxi::media::AvLibrary* library = daxi::media::av_library();
  return library != nullptr ? library->read_video(path, info) : ELIBACC;
}

int read_media(const char* path, __tag_DAXI_MEDIA_INFO& info) {
  if (strlen(path) >= sizeof info.szPath) return ENAMETOOLONG;
  // The path as given, byte for byte: the caller opens the file again under it.
  strcpy(info.szPath, path);
  if (const int error = check_file(path)) return error;
  const std::string extension = daxi::file_extension(path);
  const char* ext = extension.c_str();
  // These readers' own opening tells why a file cannot be read; libavformat says only that it
  // failed.
  if (BlDAXIIndexIsMusic(ext)) return daxi::media::read_audio(path, info);
  if (BlDAXIIndexIsPlaylist(ext)) return daxi::media::read_playlist(path, info);
  if (BlDAXIIndexIsPhoto(ext)) return daxi::media::read_photo(path, info);
  if (const int error = check_readable(path)) return error;
  if (BlDAXIIndexIsVideo(ext)) return read_video(path, info);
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

extern "C" {

int BlDAXIIndexIsMusic(const char* extension) { return listed(kMusic, extension); }
int BlDAXIIndexIsPlaylist(const char* extension) { return listed(kPlaylist, extension); }
int BlDAXIIndexIsPhoto(const char* extension) { return listed(kPhoto, extension); }
int BlDAXIIndexIsVideo(const char* extension) { return listed(kVideo, extension); }

}  // extern "C"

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
  if (extension == nullptr) return DAXI_INDEX_AVFORMAT_NEVER;
  // In read_media's order.
  if (BlDAXIIndexIsMusic(extension)) {
    const std::string_view name = extension[0] == '.' ? extension + 1 : extension;
    return daxi::media::audio_needs_avformat(std::string(name)) ? DAXI_INDEX_AVFORMAT_ALWAYS
                                                                : DAXI_INDEX_AVFORMAT_MAYBE;
  }
  if (BlDAXIIndexIsPlaylist(extension) || BlDAXIIndexIsPhoto(extension))
    return DAXI_INDEX_AVFORMAT_NEVER;
  return BlDAXIIndexIsVideo(extension) ? DAXI_INDEX_AVFORMAT_ALWAYS : DAXI_INDEX_AVFORMAT_NEVER;
}

int daxi_index_load_avformat(void) { return daxi::media::av_library() != nullptr ? 1 : 0; }
