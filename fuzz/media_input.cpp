/*
 * Turns fuzzer bytes into a file on disk and checks the record that the media library fills from
 * it. The caller passes the path from write_input_file to check_media_info, which walks the raw
 * record by the offsets in kTextFields and steps through each text with utf8_sequence. A broken
 * expectation ends in abort, which a fuzzing driver sees as a crash. The calls share one folder
 * per process and one file name per extension, so a path has to be used before the next input is
 * written.
 */
#include "media_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace daxi::fuzz {
namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

const std::string& temp_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/daxi-fuzz-XXXXXX";
    // mkdtemp fills in the X's within the string's own buffer and keeps its length, so pattern
    // then holds the finished name.
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", std::strerror(errno));
    return pattern;
  }();
  return dir;
}

// An extension prefix longer than this is not one.
constexpr size_t kMaxPrefix = 8;

struct TextField {
  const char* name;
  size_t offset;
  size_t size;
};

using Record = __tag_DAXI_MEDIA_INFO;

// Offsets and sizes come from the struct, so a resized field is followed by itself, but a new text
// field is only checked once it has a row here.
const TextField kTextFields[] = {
    {"szPath", offsetof(Record, szPath), sizeof(Record::szPath)},
    {"szDescription", offsetof(Record, szDescription), sizeof(Record::szDescription)},
    {"szTitle", offsetof(Record, szTitle), sizeof(Record::szTitle)},
    {"szAlbum", offsetof(Record, szAlbum), sizeof(Record::szAlbum)},
    {"szArtist", offsetof(Record, szArtist), sizeof(Record::szArtist)},
    {"szArtist2", offsetof(Record, szArtist2), sizeof(Record::szArtist2)},
    {"szGenre", offsetof(Record, szGenre), sizeof(Record::szGenre)},
    {"szComposer", offsetof(Record, szComposer), sizeof(Record::szComposer)},
    {"szComment", offsetof(Record, szComment), sizeof(Record::szComment)},
    {"szCameraMake", offsetof(Record, szCameraMake), sizeof(Record::szCameraMake)},
    {"szCameraModel", offsetof(Record, szCameraModel), sizeof(Record::szCameraModel)},
    {"szExposureTime", offsetof(Record, szExposureTime), sizeof(Record::szExposureTime)},
    {"szAperture", offsetof(Record, szAperture), sizeof(Record::szAperture)},
    {"szTakenTime", offsetof(Record, szTakenTime), sizeof(Record::szTakenTime)},
    {"szVideoCodec", offsetof(Record, szVideoCodec), sizeof(Record::szVideoCodec)},
    {"szContainer", offsetof(Record, szContainer), sizeof(Record::szContainer)},
    {"szAudioCodec", offsetof(Record, szAudioCodec), sizeof(Record::szAudioCodec)},
    {"szIdentifier", offsetof(Record, szIdentifier), sizeof(Record::szIdentifier)},
};

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid one. Kept apart
// from the library's utf8_text.h on purpose: an independent oracle, written another way (by code
// point ranges), so that one fault in the library's validator cannot pass its own check.
size_t utf8_sequence(const unsigned char* text, size_t i, size_t end) {
  const unsigned char c = text[i];
  if (c < 0x80) return 1;
  size_t length;
  unsigned min;
  // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
  // min is the smallest code point that needs the given length.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (end - i < length) return 0;
  // The mask keeps the payload bits of the first byte: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  // C3 B3 gives 3, then 3 * 64 + 0x33 = 0xF3.
  unsigned code = c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((text[i + k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i + k] & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to 0xD800, a
  // surrogate, and is refused too.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string write_input_file(const std::vector<std::string>& extensions, const uint8_t* data,
                             size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  // The NUL must be among the first 8 bytes, so a prefix has at most 7 characters. Empty input
  // skips memchr, as data may then be null.
  const auto* nul = size > 0
                        ? static_cast<const char*>(std::memchr(text, 0, std::min(size, kMaxPrefix)))
                        : nullptr;
  std::string extension = extensions.front();
  if (nul != nullptr) {
    const std::string prefix(text, nul);
    // Only listed extensions reach the path. An unknown prefix is still cut off, and the content
    // goes under the first extension.
    if (std::find(extensions.begin(), extensions.end(), prefix) != extensions.end()) {
      extension = prefix;
    }
    size -= nul + 1 - text;
    data += nul + 1 - text;
  }
  const std::string path = temp_dir() + "/input." + extension;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail(path.c_str(), std::strerror(errno));
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0) fail(path.c_str(), std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

void check_media_info(const std::string& path) {
  __tag_DAXI_MEDIA_INFO info;
  std::memset(&info, 0, sizeof info);
  // Successful calls need not reset errno, so an old value could hide a failure that sets none.
  errno = 0;
  if (DAXIIDX_GetMediaInfo(path.c_str(), &info) < 0) {
    if (errno == 0) fail("failure without errno", path);
    return;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
  for (const TextField& field : kTextFields) {
    const unsigned char* text = bytes + field.offset;
    const void* nul = std::memchr(text, 0, field.size);
    if (nul == nullptr) fail("text without NUL in its room", field.name);
    const size_t end = static_cast<const unsigned char*>(nul) - text;
    for (size_t i = 0; i < end;) {
      const size_t n = utf8_sequence(text, i, end);
      if (n == 0) fail("text is not UTF-8", field.name);
      i += n;
    }
  }
}

}  // namespace daxi::fuzz
