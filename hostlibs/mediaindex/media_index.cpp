// Placeholder until the library lands.
#include <cerrno>
#include "daxi_media_index.h"
int DAXIIDX_GetMediaInfo(const char*, __tag_DAXI_MEDIA_INFO*) { errno = ENOSYS; return -1; }
extern "C" {
int BlDAXIIndexIsMusic(const char*) { return 0; }
int BlDAXIIndexIsPlaylist(const char*) { return 0; }
int BlDAXIIndexIsPhoto(const char*) { return 0; }
int BlDAXIIndexIsVideo(const char*) { return 0; }
}
