// What this build of the media library offers beside its interface, for daxi-extract: the
// versions of the libraries it reads with, and loading libavformat ahead of the files that need
// it, so that worker processes forked afterwards share it instead of each loading it.
#pragma once

extern "C" {

// "exiv2 0.27.6\nTagLib 1.13.0\nlibavformat 59.27.100 (FFmpeg 5.1.6)\n"; loads libavformat.
const char* daxi_index_library_versions(void);

// Loads libavformat if files of this extension (any letter case, without the dot) are read with
// it; 1 once it is loaded, 0 when the extension needs no libavformat or it cannot be loaded.
int daxi_index_preload(const char* extension);

}  // extern "C"
