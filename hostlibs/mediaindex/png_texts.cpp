#include "png_texts.h"

#include <zlib.h>

#include <string_view>

#include "ascii_text.h"
#include "photo_io.h"
#include "utf8_text.h"

namespace daxi::media {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// No title or comment comes near these; a chunk past them is no text worth reading.
constexpr uint64_t kMaxTextChunk = 1 << 20;
constexpr size_t kMaxText = 64 << 10;
// PNG's own bound on a chunk's length.
constexpr uint64_t kMaxChunk = 0x7FFFFFFF;

uint32_t big_endian32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The zlib stream's text, cut at kMaxText; empty when it does not inflate.
std::string inflated(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  std::string text;
  char buffer[16 << 10];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  while (result == Z_OK && text.size() < kMaxText) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    text.append(buffer, sizeof buffer - stream.avail_out);
    if (stream.avail_out == sizeof buffer && result == Z_OK) break;  // no progress: input ended
  }
  inflateEnd(&stream);
  return result == Z_OK || result == Z_STREAM_END ? text.substr(0, kMaxText) : std::string();
}

// The bytes up to the next NUL from `at`, and `at` past that NUL; false when there is none.
bool take_until_nul(std::string_view data, size_t& at, std::string_view& field) {
  const size_t nul = data.find('\0', at);
  if (nul == std::string_view::npos) return false;
  field = data.substr(at, nul - at);
  at = nul + 1;
  return true;
}

// A text chunk's keyword and its text as UTF-8; false for a chunk that does not parse.
bool chunk_text(std::string_view type, std::string_view data, std::string_view& keyword,
                std::string& text) {
  size_t at = 0;
  if (!take_until_nul(data, at, keyword)) return false;
  if (type == "tEXt") {
    text = windows_1252_to_utf8(data.substr(at));
    return true;
  }
  if (type == "zTXt") {
    // The compression method, 0 for zlib, the only one there is.
    if (at >= data.size() || data[at] != 0) return false;
    text = windows_1252_to_utf8(inflated(data.substr(at + 1)));
    return true;
  }
  // iTXt: a compression flag and method, a language and a translated keyword, then UTF-8.
  if (data.size() - at < 2) return false;
  const bool compressed = data[at] != 0;
  if (compressed && data[at + 1] != 0) return false;
  at += 2;
  std::string_view language, translated;
  if (!take_until_nul(data, at, language) || !take_until_nul(data, at, translated)) return false;
  const std::string_view rest = data.substr(at);
  text = valid_utf8(compressed ? inflated(rest) : std::string(rest));
  return true;
}

}  // namespace

PngTexts png_texts(Exiv2::BasicIo& io, uint64_t at) {
  PngTexts texts;
  if (bytes_at(io, at, kSignature.size()) != kSignature) return texts;
  // Writers put texts before the pixels and after them: every chunk up to the end is looked at.
  for (at += kSignature.size();;) {
    const std::string header = bytes_at(io, at, 8);
    if (header.size() < 8) break;
    const uint64_t length = big_endian32(header);
    const std::string_view type = std::string_view(header).substr(4);
    if (length > kMaxChunk || type == "IEND") break;
    if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && length <= kMaxTextChunk) {
      const std::string data = bytes_at(io, at + 8, length);
      std::string_view keyword;
      std::string text;
      if (data.size() == length && chunk_text(type, data, keyword, text)) {
        if (keyword == "Title" && texts.title.empty()) texts.title = trimmed(text);
        if (keyword == "Comment" && texts.comment.empty()) texts.comment = trimmed(text);
      }
    }
    at += 12 + length;  // length, type, data and CRC
  }
  return texts;
}

uint64_t pgf_png_offset(Exiv2::BasicIo& io) {
  // "PGF", a version, the header's size; its width, height, levels, quality, bits per pixel,
  // channels, mode and more; for an indexed picture (mode 2) a colour table of 256 RGB triples.
  constexpr uint64_t kHeader = 8 + 16;
  constexpr uint64_t kColourTable = 256 * 3;
  constexpr int kIndexed = 2;
  const std::string header = bytes_at(io, 0, kHeader);
  if (header.size() < kHeader || header.compare(0, 3, "PGF") != 0) return 0;
  return kHeader + (header[8 + 12] == kIndexed ? kColourTable : 0);
}

}  // namespace daxi::media
