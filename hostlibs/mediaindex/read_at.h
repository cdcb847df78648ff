// pread for the readers' own file sources.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace daxi::media {

// As many of `count` bytes at `at` as the file holds, retried when a signal interrupts the call;
// *failed, when given, is set if the system refuses a read.
inline long read_at(int fd, void* into, long count, long at, bool* failed = nullptr) {
  long done = 0;
  while (done < count) {
    const ssize_t got =
        pread(fd, static_cast<char*>(into) + done, static_cast<size_t>(count - done), at + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && failed != nullptr) *failed = true;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

}  // namespace daxi::media
