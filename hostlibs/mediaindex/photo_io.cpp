#include "photo_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exiv2/error.hpp>
#include <exiv2/futils.hpp>
#include <utility>

#include "read_at.h"

namespace daxi::media {

PhotoIo::PhotoIo(std::string path) : path_(std::move(path)) {}

PhotoIo::~PhotoIo() {
  munmap();
  if (fd_ >= 0) ::close(fd_);
}

int PhotoIo::open() {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return 1;
    struct stat status {};
    if (fstat(fd_, &status) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      errno = error;
      return 1;
    }
    size_ = static_cast<long>(status.st_size);
  }
  open_ = true;
  position_ = 0;
  eof_ = error_ = false;
  return 0;
}

int PhotoIo::close() {
  open_ = false;
  return munmap() != 0 ? 2 : 0;
}

Exiv2::DataBuf PhotoIo::read(long count) {
  // As exiv2's FileIo: a count from a damaged header may be far more than the file holds.
  if (static_cast<size_t>(count) > size()) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
  Exiv2::DataBuf buffer(count);
  buffer.size_ = read(buffer.pData_, count);
  return buffer;
}

long PhotoIo::read(Exiv2::byte* into, long count) {
  if (!open_ || count <= 0) return 0;
  long done = 0;
  while (done < count) {
    const long at = position_ + done;
    const long rest = count - done;
    if (at >= size_) break;
    const Block* block = block_holding(at);
    if (block == nullptr && rest >= kBlockSize) {
      // A large read goes straight to the caller, past the blocks.
      const long got = read_at(fd_, into + done, std::min(rest, size_ - at), at, &error_);
      if (got == 0) break;
      done += got;
      continue;
    }
    if (block == nullptr) block = load_block(at);
    if (block == nullptr || at >= block->at + block->size) break;
    const long got = std::min(rest, block->at + block->size - at);
    std::memcpy(into + done, block->bytes.data() + (at - block->at), static_cast<size_t>(got));
    done += got;
  }
  apply_overlays(into, position_, done);
  position_ += done;
  // As stdio's: the flag says a read came short at the end, not that the position is there.
  if (done < count && !error_) eof_ = true;
  return done;
}

int PhotoIo::getb() {
  Exiv2::byte byte;
  return read(&byte, 1) == 1 ? byte : EOF;
}

int PhotoIo::seek(long offset, Position from) {
  if (!open_) return 1;
  // As fseek: the end-of-file flag goes even when the seek fails; a position past the end is
  // allowed, one before the start is not.
  eof_ = false;
  const long base = from == beg ? 0 : from == cur ? position_ : size_;
  long target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  position_ = target;
  return 0;
}

// TIFF-based images and raw files are parsed in place; the system then reads only the pages
// exiv2 touches.
Exiv2::byte* PhotoIo::mmap(bool writable) {
  if (munmap() != 0) throw Exiv2::Error(Exiv2::kerCallFailed, path_, Exiv2::strError(), "munmap");
  if (writable) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, path_, "read only");
  // Overlaid bytes go to a private copy of their pages alone.
  const bool private_copy = !overlays_.empty();
  void* area =
      ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ | (private_copy ? PROT_WRITE : 0),
             private_copy ? MAP_PRIVATE : MAP_SHARED, fd_, 0);
  if (area == MAP_FAILED) {
    throw Exiv2::Error(Exiv2::kerCallFailed, path_, Exiv2::strError(), "mmap");
  }
  mapped_ = static_cast<Exiv2::byte*>(area);
  apply_overlays(mapped_, 0, size_);
  return mapped_;
}

int PhotoIo::munmap() {
  if (mapped_ == nullptr) return 0;
  const int result = ::munmap(mapped_, static_cast<size_t>(size_));
  mapped_ = nullptr;
  return result != 0 ? 1 : 0;
}

void PhotoIo::transfer(Exiv2::BasicIo&) {
  throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "PhotoIo::transfer");
}

const PhotoIo::Block* PhotoIo::block_holding(long at) {
  for (Block& block : blocks_) {
    if (block.size > 0 && at >= block.at && at < block.at + block.size) {
      block.used = ++uses_;
      return &block;
    }
  }
  return nullptr;
}

// The aligned block that holds `at`, read in place of the one that served a read the longest
// ago; null at the end of the file or on an error.
const PhotoIo::Block* PhotoIo::load_block(long at) {
  Block& block = *std::min_element(blocks_.begin(), blocks_.end(),
                                   [](const Block& a, const Block& b) { return a.used < b.used; });
  block.bytes.resize(kBlockSize);
  block.at = at - at % kBlockSize;
  block.size =
      read_at(fd_, block.bytes.data(), std::min(kBlockSize, size_ - block.at), block.at, &error_);
  block.used = ++uses_;
  return block.size > 0 ? &block : nullptr;
}

void PhotoIo::overlay(long at, Exiv2::byte byte) { overlays_.emplace_back(at, byte); }

void PhotoIo::apply_overlays(Exiv2::byte* bytes, long at, long count) const {
  for (const auto& [where, byte] : overlays_) {
    if (where >= at && where - at < count) bytes[where - at] = byte;
  }
}

std::string bytes_at(Exiv2::BasicIo& io, uint64_t at, uint64_t count) {
  if (!io.isopen() && io.open() != 0) return {};
  if (at >= io.size() || io.seek(static_cast<long>(at), Exiv2::BasicIo::beg) != 0) return {};
  std::string bytes(std::min<uint64_t>(count, io.size() - at), '\0');
  const long got =
      io.read(reinterpret_cast<Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max(got, 0L)));
  return bytes;
}

}  // namespace daxi::media
