#include "read_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace daxi::media {

namespace {

// Bytes at `at`, retried when a signal interrupts the call; 0 at the end or on an error.
long read_at(int fd, char* into, long length, long at) {
  ssize_t count;
  do {
    count = pread(fd, into, static_cast<size_t>(length), at);
  } while (count < 0 && errno == EINTR);
  return count > 0 ? static_cast<long>(count) : 0;
}

}  // namespace

ReadStream::ReadStream(const std::string& path)
    : path_(path), fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  struct stat status {};
  if (fd_ >= 0 && fstat(fd_, &status) == 0) length_ = static_cast<long>(status.st_size);
}

ReadStream::~ReadStream() {
  if (fd_ >= 0) close(fd_);
}

TagLib::ByteVector ReadStream::readBlock(unsigned long length) {
  if (fd_ < 0 || length == 0 || position_ >= length_) return TagLib::ByteVector();
  // A size read from a damaged header can be far more than the file holds.
  const auto wanted = static_cast<long>(
      std::min<unsigned long>(length, static_cast<unsigned long>(length_ - position_)));
  TagLib::ByteVector bytes(static_cast<unsigned int>(wanted), 0);
  char* into = bytes.data();
  long done = 0;
  while (done < wanted) {
    const long at = position_ + done;
    const long rest = wanted - done;
    if (at >= block_at_ && at < block_at_ + block_size_) {
      const long count = std::min(rest, block_at_ + block_size_ - at);
      std::memcpy(into + done, block_ + (at - block_at_), static_cast<size_t>(count));
      done += count;
      continue;
    }
    if (rest >= kBlock) {
      const long count = read_at(fd_, into + done, rest, start_ + at);
      if (count == 0) break;
      done += count;
      continue;
    }
    block_at_ = at;
    block_size_ = read_at(fd_, block_, std::min(kBlock, length_ - at), start_ + at);
    if (block_size_ == 0) break;
  }
  position_ += done;
  bytes.resize(static_cast<unsigned int>(done));
  return bytes;
}

void ReadStream::limit(long start, long end) {
  if (start < start_ || end < start || end > start_ + length_) return;
  length_ = end - start;
  start_ = start;
  position_ = 0;
  block_size_ = 0;
}

void ReadStream::seek(long offset, Position from) {
  const long base = from == Beginning ? 0 : from == Current ? position_ : length_;
  // As a seek before the start fails, the position stays.
  if (base + offset >= 0) position_ = base + offset;
}

}  // namespace daxi::media
