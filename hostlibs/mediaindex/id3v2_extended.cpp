#include "id3v2_extended.h"

#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>

#include <vector>

namespace daxi::media {

namespace {

constexpr unsigned kHeaderSize = 10;
constexpr char kExtendedHeaderFlag = 0x40;
constexpr char kFooterFlag = 0x10;

// A 28-bit number in four bytes of seven bits; false when a byte has its high bit set.
bool synchsafe(const TagLib::ByteVector& bytes, unsigned at, unsigned& value) {
  value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    if (byte & 0x80) return false;
    value = value << 7 | byte;
  }
  return true;
}

TagLib::ByteVector synchsafe_bytes(unsigned value) {
  TagLib::ByteVector bytes(4, '\0');
  for (unsigned i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>(value >> (7 * i) & 0x7F);
  return bytes;
}

}  // namespace

void restore_frames_after_extended_header(ReadStream& stream, TagLib::MPEG::File& file,
                                          TagLib::ID3v2::FrameFactory* factory) {
  TagLib::ID3v2::Tag* tag = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
  if (tag == nullptr || tag->header()->majorVersion() != 4 || !tag->header()->extendedHeader()) {
    return;
  }
  stream.seek(0, TagLib::IOStream::Beginning);
  const TagLib::ByteVector header = stream.readBlock(kHeaderSize + 4);
  unsigned size = 0;
  unsigned extended = 0;
  // The tag TagLib read, and an extended header (its size counts itself) inside it.
  if (header.size() != kHeaderSize + 4 || !header.startsWith("ID3") || header[3] != 4 ||
      (header[5] & kExtendedHeaderFlag) == 0 || !synchsafe(header, 6, size) ||
      size != tag->header()->tagSize() || !synchsafe(header, kHeaderSize, extended) ||
      extended < 6 || extended > size) {
    return;
  }
  stream.seek(kHeaderSize + extended, TagLib::IOStream::Beginning);
  const TagLib::ByteVector frames = stream.readBlock(size - extended);
  if (frames.size() != size - extended) return;
  // The same tag without its extended header and footer.
  TagLib::ByteVector plain = header.mid(0, 5);
  plain.append(static_cast<char>(header[5] & ~(kExtendedHeaderFlag | kFooterFlag)));
  plain.append(synchsafe_bytes(size - extended));
  plain.append(frames);
  TagLib::ByteVectorStream plain_stream(plain);
  TagLib::MPEG::File plain_file(&plain_stream, factory, false);
  TagLib::ID3v2::Tag* whole = plain_file.hasID3v2Tag() ? plain_file.ID3v2Tag() : nullptr;
  if (whole == nullptr) return;
  // Both read the same frames up to where TagLib stopped short. By reference: a copy of a tag's
  // list would share its frames and delete them when it goes.
  const unsigned read = tag->frameList().size();
  std::vector<TagLib::ID3v2::Frame*> lost;
  unsigned index = 0;
  for (TagLib::ID3v2::Frame* frame : whole->frameList()) {
    if (index++ >= read) lost.push_back(frame);
  }
  for (TagLib::ID3v2::Frame* frame : lost) {
    whole->removeFrame(frame, false);
    tag->addFrame(frame);
  }
}

}  // namespace daxi::media
