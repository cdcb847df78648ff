/*
 * Maps a file extension to the constant row that says which reader takes the file, how far
 * libavformat is needed and which demuxers to try. The rows are checked while compiling:
 * well_formed tests each row and compares it with the others, and a static_assert stops the build
 * when one breaks a rule. At run time format_of only scans the table, so there is no state to set
 * up or lock. A new format is added as a row, and the checks below tell what that row may hold.
 */
#include "formats.h"

#include "ascii_text.h"

namespace daxi::media {

namespace {

using namespace std::string_view_literals;

// Playlist and photo rows must carry this value, while music and video rows must not; well_formed
// holds the table to both. daxi_index_avformat_use gives the same answer for an extension that has
// no row.
constexpr daxi_index_avformat kNever = DAXI_INDEX_AVFORMAT_NEVER;
// Only for a file TagLib finds lacking.
constexpr daxi_index_avformat kMaybe = DAXI_INDEX_AVFORMAT_MAYBE;
// TagLib does not know the format, cannot name its codec, or counts its figures otherwise than
// libavformat.
constexpr daxi_index_avformat kAlways = DAXI_INDEX_AVFORMAT_ALWAYS;

// Only extensions a reader of the kind can read.
constexpr Format kFormats[] = {
    // extension, reader, libavformat, demuxers {name, at, magic}
    {"mp3", Reader::kMpegAudio, kMaybe},
    {"mp2", Reader::kMpegAudio, kMaybe},
    {"flac", Reader::kAudio, kMaybe, {{"flac", 0, "fLaC"sv}}},
    {"ogg", Reader::kAudio, kMaybe, {{"ogg", 0, "OggS"sv}}},
    {"oga", Reader::kAudio, kMaybe, {{"ogg", 0, "OggS"sv}}},
    {"opus", Reader::kAudio, kMaybe, {{"ogg", 0, "OggS"sv}}},
    {"spx", Reader::kAudio, kAlways, {{"ogg", 0, "OggS"sv}}},
    // The edit list drops the encoder's priming, which TagLib counts.
    {"m4a", Reader::kAudio, kAlways, {{"mov", 4, "ftyp"sv}}},
    {"m4b", Reader::kAudio, kAlways, {{"mov", 4, "ftyp"sv}}},
    {"m4p", Reader::kAudio, kAlways, {{"mov", 4, "ftyp"sv}}},
    {"m4r", Reader::kAudio, kAlways, {{"mov", 4, "ftyp"sv}}},
    // ADTS of MPEG-4 and of MPEG-2 AAC.
    {"aac", Reader::kAudio, kAlways, {{"aac", 0, "\xFF\xF1"sv}, {"aac", 0, "\xFF\xF9"sv}}},
    {"wav", Reader::kAudio, kMaybe, {{"wav", 0, "RIFF"sv}}},
    {"w64", Reader::kAudio, kAlways, {{"w64", 0, "riff"sv}}},
    // TagLib reads no AIFF text chunks.
    {"aif", Reader::kAudio, kAlways, {{"aiff", 0, "FORM"sv}}},
    {"aiff", Reader::kAudio, kAlways, {{"aiff", 0, "FORM"sv}}},
    {"aifc", Reader::kAudio, kAlways, {{"aiff", 0, "FORM"sv}}},
    {"wma", Reader::kAudio, kMaybe, {{"asf", 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv}}},
    {"ape", Reader::kAudio, kMaybe, {{"ape", 0, "MAC "sv}}},
    {"wv", Reader::kAudio, kMaybe, {{"wv", 0, "wvpk"sv}}},
    // Stream version 8, and 7 before it.
    {"mpc", Reader::kAudio, kAlways, {{"mpc8", 0, "MPCK"sv}, {"mpc", 0, "MP+"sv}}},
    {"tta", Reader::kAudio, kMaybe, {{"tta", 0, "TTA1"sv}}},
    {"dsf", Reader::kAudio, kAlways, {{"dsf", 0, "DSD "sv}}},
    {"dff", Reader::kAudio, kAlways, {{"iff", 0, "FRM8"sv}}},
    {"mka", Reader::kAudio, kAlways, {{"matroska", 0, "\x1A\x45\xDF\xA3"sv}}},
    {"alac", Reader::kAudio, kAlways, {{"mov", 4, "ftyp"sv}}},
    {"ac3", Reader::kAudio, kAlways, {{"ac3", 0, "\x0B\x77"sv}}},
    {"eac3", Reader::kAudio, kAlways, {{"eac3", 0, "\x0B\x77"sv}}},
    {"ec3", Reader::kAudio, kAlways, {{"eac3", 0, "\x0B\x77"sv}}},
    {"dts", Reader::kAudio, kAlways, {{"dts", 0, "\x7F\xFE\x80\x01"sv}}},
    {"amr", Reader::kAudio, kAlways, {{"amr", 0, "#!AMR"sv}}},
    {"awb", Reader::kAudio, kAlways, {{"amr", 0, "#!AMR-WB"sv}}},
    {"caf", Reader::kAudio, kAlways, {{"caf", 0, "caff"sv}}},
    {"au", Reader::kAudio, kAlways, {{"au", 0, ".snd"sv}}},
    {"ra", Reader::kAudio, kAlways, {{"rm", 0, ".ra\xFD"sv}}},
    {"tak", Reader::kAudio, kAlways, {{"tak", 0, "tBaK"sv}}},
    {"adts", Reader::kAudio, kAlways, {{"aac", 0, "\xFF\xF1"sv}, {"aac", 0, "\xFF\xF9"sv}}},
    {"aax", Reader::kAudio, kAlways, {{"mov", 4, "ftypaax "sv}}},
    {"shn", Reader::kAudio, kAlways, {{"shn", 0, "ajkg"sv}}},
    // Tracker modules: TagLib reads their titles, libopenmpt their length.
    {"xm", Reader::kAudio, kAlways, {{"libopenmpt", 0, "Extended Module: "sv}}},
    {"s3m", Reader::kAudio, kAlways, {{"libopenmpt", 44, "SCRM"sv}}},
    {"mod", Reader::kAudio, kAlways, {{"libopenmpt", 1080, "M.K."sv}}},
    {"it", Reader::kAudio, kAlways, {{"libopenmpt", 0, "IMPM"sv}}},

    {"m3u", Reader::kM3u, kNever},
    {"m3u8", Reader::kM3u8, kNever},
    {"pls", Reader::kPls, kNever},
    {"xspf", Reader::kXmlPlaylist, kNever},
    {"wpl", Reader::kXmlPlaylist, kNever},

    {"jpg", Reader::kPhoto, kNever},
    {"jpeg", Reader::kPhoto, kNever},
    {"jpe", Reader::kPhoto, kNever},
    {"png", Reader::kPhoto, kNever},
    {"tif", Reader::kPhoto, kNever},
    {"tiff", Reader::kPhoto, kNever},
    {"webp", Reader::kPhoto, kNever},
    {"heic", Reader::kPhoto, kNever},
    {"heif", Reader::kPhoto, kNever},
    {"hif", Reader::kPhoto, kNever},
    {"avif", Reader::kPhoto, kNever},
    {"gif", Reader::kPhoto, kNever},
    {"bmp", Reader::kPhoto, kNever},
    {"psd", Reader::kPhoto, kNever},
    {"jp2", Reader::kPhoto, kNever},
    {"pgf", Reader::kPhoto, kNever},
    {"jxl", Reader::kPhoto, kNever},
    // Camera raw.
    {"cr2", Reader::kPhoto, kNever},
    {"cr3", Reader::kPhoto, kNever},
    {"crw", Reader::kPhoto, kNever},
    {"nef", Reader::kPhoto, kNever},
    {"nrw", Reader::kPhoto, kNever},
    {"arw", Reader::kPhoto, kNever},
    {"srf", Reader::kPhoto, kNever},
    {"sr2", Reader::kPhoto, kNever},
    {"dng", Reader::kPhoto, kNever},
    {"orf", Reader::kPhoto, kNever},
    {"rw2", Reader::kPhoto, kNever},
    {"raf", Reader::kPhoto, kNever},
    {"pef", Reader::kPhoto, kNever},
    {"srw", Reader::kPhoto, kNever},
    {"mrw", Reader::kPhoto, kNever},
    {"3fr", Reader::kPhoto, kNever},
    {"erf", Reader::kPhoto, kNever},
    {"mef", Reader::kPhoto, kNever},
    {"mos", Reader::kPhoto, kNever},
    {"kdc", Reader::kPhoto, kNever},
    {"dcr", Reader::kPhoto, kNever},
    {"rwl", Reader::kPhoto, kNever},
    {"iiq", Reader::kPhoto, kNever},

    // A video without a demuxer is probed.
    {"mp4", Reader::kVideo, kAlways, {{"mov"}}},
    {"m4v", Reader::kVideo, kAlways, {{"mov"}}},
    {"mov", Reader::kVideo, kAlways, {{"mov"}}},
    {"qt", Reader::kVideo, kAlways, {{"mov"}}},
    {"mkv", Reader::kVideo, kAlways, {{"matroska"}}},
    {"webm", Reader::kVideo, kAlways, {{"matroska"}}},
    {"mk3d", Reader::kVideo, kAlways},
    {"avi", Reader::kVideo, kAlways, {{"avi"}}},
    {"divx", Reader::kVideo, kAlways, {{"avi"}}},
    {"wmv", Reader::kVideo, kAlways, {{"asf"}}},
    {"asf", Reader::kVideo, kAlways, {{"asf"}}},
    {"flv", Reader::kVideo, kAlways, {{"flv"}}},
    {"f4v", Reader::kVideo, kAlways, {{"mov"}}},
    {"mpg", Reader::kVideo, kAlways, {{"mpeg"}}},
    {"mpeg", Reader::kVideo, kAlways, {{"mpeg"}}},
    {"mpe", Reader::kVideo, kAlways},
    {"m2v", Reader::kVideo, kAlways, {{"mpegvideo"}}},
    {"vob", Reader::kVideo, kAlways, {{"mpeg"}}},
    {"ts", Reader::kVideo, kAlways, {{"mpegts"}}},
    {"m2ts", Reader::kVideo, kAlways, {{"mpegts"}}},
    {"mts", Reader::kVideo, kAlways, {{"mpegts"}}},
    {"m2t", Reader::kVideo, kAlways},
    {"tod", Reader::kVideo, kAlways},
    {"3gp", Reader::kVideo, kAlways, {{"mov"}}},
    {"3g2", Reader::kVideo, kAlways, {{"mov"}}},
    {"ogv", Reader::kVideo, kAlways, {{"ogg"}}},
    {"rm", Reader::kVideo, kAlways, {{"rm"}}},
    {"rmvb", Reader::kVideo, kAlways, {{"rm"}}},
    {"mxf", Reader::kVideo, kAlways},
    {"dv", Reader::kVideo, kAlways},
    {"mjpeg", Reader::kVideo, kAlways},
    {"mjpg", Reader::kVideo, kAlways},
    {"y4m", Reader::kVideo, kAlways},
    {"nut", Reader::kVideo, kAlways},
    // Ogg Theora as some encoders name it.
    {"oggtheora", Reader::kVideo, kAlways, {{"ogg"}}},
};

// What the rows must hold for the lookup and the readers to take them as meant: one row per
// extension, written as it is looked up; libavformat always for video and never for playlists and
// photos, whose readers do not use it; each signature within the bytes the audio reader reads.
constexpr bool well_formed(const Format& format) {
  // format_of reduces both "" and "." to an empty text, so a row with an empty extension would
  // claim files that have none.
  if (format.extension.empty()) return false;
  // Lower case lets the exact comparison in the repeat check below suffice: "MP3" beside "mp3"
  // would pass it as two extensions, though the lookup ignores case. A dot is refused because
  // format_of strips one from the text it is given but not from the row, so a row ".mp3" would be
  // missed by both "mp3" and ".mp3". Digits are needed for names such as "3gp".
  for (const char c : format.extension) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  // Both slots are visited even when a row fills one or none. An unused slot has offset 0 and an
  // empty magic, so its sum is 0 and it passes, as does a video row's demuxer that gives only a
  // name.
  for (const Demuxer& demuxer : format.demuxers) {
    // The end of the signature may equal the limit but not pass it: the "mod" row needs 1080 + 4 =
    // 1084 bytes, exactly kMagicReach. A signature lying farther in needs kMagicReach raised with
    // it, or the build stops here.
    if (demuxer.at + demuxer.magic.size() > kMagicReach) return false;
  }
  // The rule follows the kind, not the reader, so kAudio and kMpegAudio share one. A reader that
  // kind_of does not list would count as no kind and fall under the default.
  switch (kind_of(format.reader)) {
    case DAXI_INDEX_KIND_MUSIC:
      // Both other values are allowed: "mp3" asks for libavformat only when TagLib leaves
      // something open, "m4a" every time.
      return format.avformat != kNever;
    case DAXI_INDEX_KIND_VIDEO:
      // The video path has no other reader to fall back on: without the libavformat library,
      // reading a video fails with ELIBACC.
      return format.avformat == kAlways;
    default:
      return format.avformat == kNever;
  }
}

// Compares every row with every other one. The quadratic cost is paid while compiling, not when a
// file is looked up.
constexpr bool well_formed() {
  for (const Format& format : kFormats) {
    if (!well_formed(format)) return false;
    for (const Format& other : kFormats) {
      // The addresses differ for any two rows, so only the comparison of a row with itself is
      // skipped. A repeated extension would leave its later row unreachable, since format_of stops
      // at the first match.
      if (&other != &format && other.extension == format.extension) return false;
    }
  }
  return true;
}

// The message does not name the row, so look first at the ones just changed.
static_assert(well_formed(), "a row of kFormats is malformed or repeats an extension");

}  // namespace

// The pointer leads into the constant table: it stays valid as long as this library is loaded, and
// the caller must not free it.
const Format* format_of(const char* extension) {
  // Must come before the string_view is built, which would read through the null pointer.
  // daxi_index_kind_of and daxi_index_avformat_use pass their argument on unchecked and rely on
  // this.
  if (extension == nullptr) return nullptr;
  std::string_view text(extension);
  // Only one dot goes: ".MP3" is looked up as "MP3" and finds its row, while "..mp3" becomes
  // ".mp3" and finds none. The test for empty comes first because front() needs at least one
  // character.
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  for (const Format& format : kFormats) {
    // Extensions do not repeat, so the first match is the only one and the order of the rows does
    // not affect the answer.
    if (ascii_iequals(text, format.extension)) return &format;
  }
  // An empty text ends here too. read_media then treats the file as of no kind and, if it can be
  // opened, succeeds with the path alone.
  return nullptr;
}

}  // namespace daxi::media
