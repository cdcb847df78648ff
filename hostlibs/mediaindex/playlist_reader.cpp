// Placeholder until the reader lands.
#include <cerrno>
#include "readers.h"
namespace daxi::media {
int read_playlist(const std::string&, __tag_DAXI_MEDIA_INFO&) { return EINVAL; }
}  // namespace daxi::media
