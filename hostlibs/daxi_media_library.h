// What this build of the media library offers beside its interface, for daxi-extract: the
// versions of the libraries it reads with, and loading libavformat ahead of the files that need
// it, so that worker processes forked afterwards share it instead of each loading it (and those
// forked before can leave such files to them).
#pragma once

extern "C" {

// "exiv2 0.27.6\nTagLib 1.13.0\nlibavformat 59.27.100 (FFmpeg 5.1.6)\n"; loads libavformat.
const char* daxi_index_library_versions(void);

// The kind of media an extension names, in one call: the one of the four predicates that says
// yes to it, as no extension is of two kinds.
enum daxi_index_kind {
  DAXI_INDEX_KIND_NONE = 0,
  DAXI_INDEX_KIND_MUSIC = 1,
  DAXI_INDEX_KIND_PLAYLIST = 2,
  DAXI_INDEX_KIND_PHOTO = 3,
  DAXI_INDEX_KIND_VIDEO = 4,
};
enum daxi_index_kind daxi_index_kind_of(const char* extension);

// Reads every file from now on as one of this extension (as the predicates take it), whatever its
// name says; nullptr or "" reads each by its own again. For a configuration that forces one
// extension on every path: without it, the plug-in would map a file by the forced extension that
// was read by its own. Call it before any file is read, not while another thread reads.
void daxi_index_read_as(const char* extension);

// Whether the reader of files of this extension (any letter case, with or without the dot) opens
// them with libavformat: every such file, only a file the other library finds lacking (audio that
// TagLib reads, when it gives no tags or no length), or never. Loads nothing.
enum daxi_index_avformat {
  DAXI_INDEX_AVFORMAT_NEVER = 0,
  DAXI_INDEX_AVFORMAT_MAYBE = 1,
  DAXI_INDEX_AVFORMAT_ALWAYS = 2,
};
enum daxi_index_avformat daxi_index_avformat_use(const char* extension);

// Loads libavformat now; 1 once it is loaded, 0 when it cannot be (each file that needs it then
// fails with the reason).
int daxi_index_load_avformat(void);

// For a process that should not load libavformat on its own, such as a worker forked before its
// parent loaded it for the workers it forks later. From now on, as long as no load was tried in
// this process, a file that needs libavformat (always, or as TagLib found it lacking) is not read:
// its read fails with ELIBACC at once and is counted. Loads nothing.
void daxi_index_defer_avformat(void);

// How many reads failed so since the last call, which starts the count again: a caller that
// gets more than 0 after reading a file drops what it got and has the file read where
// libavformat is loaded.
unsigned daxi_index_avformat_deferred(void);

}  // extern "C"
