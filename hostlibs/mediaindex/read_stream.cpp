#include "read_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "read_at.h"

namespace daxi::media {

ReadStream::ReadStream(const std::string& path)
    : path_(path), fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) open_error_ = errno;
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
    const Block* block = first_.holds(at) ? &first_ : other_.holds(at) ? &other_ : nullptr;
    if (block == nullptr && rest >= kBlock) {
      const long count = read_at(fd_, into + done, rest, start_ + at);
      if (count == 0) break;
      done += count;
      continue;
    }
    if (block == nullptr) block = &fill(at, rest);
    if (!block->holds(at)) break;
    const long count = std::min(rest, block->offset + block->size - at);
    std::memcpy(into + done, block->bytes + (at - block->offset), static_cast<size_t>(count));
    done += count;
  }
  position_ += done;
  bytes.resize(static_cast<unsigned int>(done));
  return bytes;
}

// Both arguments are offsets in the real file; a range reaching outside the current window is
// ignored, so the window never grows.
void ReadStream::limit(long start, long end) {
  if (start < start_ || end < start || end > start_ + length_) return;
  length_ = end - start;
  position_ = 0;
  // Blocks stay good while the start stays: reads end at the length anyway.
  if (start == start_) return;
  start_ = start;
  first_.size = 0;
  other_.size = 0;
}

const ReadStream::Block& ReadStream::fill(long at, long wanted) {
  Block& block = at < kBlock ? first_ : other_;
  // A read that ends where the last block starts walks the file backwards, as TagLib's searches
  // from the end do a kilobyte at a time: the block then ends where the read does, and holds the
  // next few steps too.
  const bool backwards = other_.size > 0 && at + wanted == other_.offset;
  block.offset = at < kBlock ? 0 : backwards ? std::max(kBlock, at + wanted - kBlock) : at;
  block.size =
      read_at(fd_, block.bytes, std::min(kBlock, length_ - block.offset), start_ + block.offset);
  return block;
}

void ReadStream::seek(long offset, Position from) {
  const long base = from == Beginning ? 0 : from == Current ? position_ : length_;
  // As a seek before the start fails, the position stays.
  if (base + offset >= 0) position_ = base + offset;
}

}  // namespace daxi::media
