// exiv2's source for a photo: one descriptor, read with pread in aligned blocks of which the last
// few are kept. exiv2's parsers read a few bytes at a time and seek between them; through its own
// FileIo each costs a read or a seek on the file, which on a network share is a round trip.
// Read only; exiv2 sees what its FileIo would show it, end-of-file and error flags included.
#pragma once

#include <array>
#include <cstdint>
#include <exiv2/basicio.hpp>
#include <string>
#include <utility>
#include <vector>

namespace daxi::media {

class PhotoIo : public Exiv2::BasicIo {
 public:
  explicit PhotoIo(std::string path);
  ~PhotoIo() override;
  PhotoIo(const PhotoIo&) = delete;
  PhotoIo& operator=(const PhotoIo&) = delete;

  // Opening again only rewinds: the descriptor and the blocks serve every pass over the file.
  int open() override;
  int close() override;
  Exiv2::DataBuf read(long count) override;
  long read(Exiv2::byte* into, long count) override;
  int getb() override;
  int seek(long offset, Position from) override;
  Exiv2::byte* mmap(bool writable) override;
  int munmap() override;
  long tell() const override { return position_; }
  size_t size() const override { return static_cast<size_t>(size_); }
  bool isopen() const override { return open_; }
  int error() const override { return error_ ? 1 : 0; }
  bool eof() const override { return eof_; }
  std::string path() const override { return path_; }

  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  void transfer(Exiv2::BasicIo&) override;

  // Shows exiv2 `byte` in place of the file's byte at `at`, in every read and mapping after this.
  void overlay(long at, Exiv2::byte byte);

  // A block's size, and how many are kept. Most photos' tags sit in their first block, and a HEIF's
  // box walk comes back to it after exiv2 has read the Exif item further on; 64 KiB blocks would
  // save a call in every four photos but read more than half as much again.
  static constexpr long kBlockSize = 16 * 1024L;
  static constexpr size_t kBlocks = 4;

 private:
  struct Block {
    long at = -1;
    long size = 0;
    unsigned long used = 0;  // when it last served a read, for choosing the one to replace
    std::vector<Exiv2::byte> bytes;
  };

  const Block* block_holding(long at);
  const Block* load_block(long at);
  void apply_overlays(Exiv2::byte* bytes, long at, long count) const;

  std::string path_;
  int fd_ = -1;
  long size_ = 0;
  bool open_ = false;
  long position_ = 0;
  bool eof_ = false;
  bool error_ = false;
  std::array<Block, kBlocks> blocks_;
  unsigned long uses_ = 0;
  Exiv2::byte* mapped_ = nullptr;
  std::vector<std::pair<long, Exiv2::byte>> overlays_;
};

// Up to `count` bytes at `at` of a photo's source, opened again if exiv2 closed it after reading
// the tags (a PhotoIo keeps its blocks); fewer at the end of the file or on an error.
std::string bytes_at(Exiv2::BasicIo& io, uint64_t at, uint64_t count);

}  // namespace daxi::media
