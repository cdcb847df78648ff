// A read-only file for TagLib that knows its length and keeps its first block and the last other
// block it read. TagLib's own FileStream asks the system for the file's size on every read and
// drops its buffer on every seek, while its parsers read a few bytes at a time, seeking between
// them, and come back to the start after looking for tags at the end.
#pragma once

#include <taglib/tiostream.h>

#include <string>

namespace daxi::media {

class ReadStream : public TagLib::IOStream {
 public:
  explicit ReadStream(const std::string& path);
  ~ReadStream() override;
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;

  TagLib::FileName name() const override { return path_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  // The errno value that says why the file could not be opened, 0 when it is open.
  int open_error() const { return open_error_; }
  void seek(long offset, Position from) override;
  long tell() const override { return position_; }
  long length() override { return length_; }
  void truncate(long) override {}

  // From now on the file seems to hold only its bytes from `start` up to `end`: its length and
  // every position count from `start`.
  void limit(long start, long end);

 private:
  // As much as the system's buffered reading would take at once.
  static constexpr long kBlock = 4096;

  struct Block {
    bool holds(long at) const { return at >= offset && at < offset + size; }
    long offset = 0;
    long size = 0;
    char bytes[kBlock];
  };

  // Fills a block that holds `at` from the file, for a read of `wanted` bytes from there: the
  // first block for the file's first bytes.
  const Block& fill(long at, long wanted);

  std::string path_;
  int fd_ = -1;
  int open_error_ = 0;
  long start_ = 0;  // where the file seems to start
  long length_ = 0;
  long position_ = 0;
  Block first_;
  Block other_;
};

}  // namespace daxi::media
