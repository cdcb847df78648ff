// Videos (libavformat) through the media library, on arbitrary bytes under each of the kind's
// extensions.
#include "media_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kExtensions = {"mp4", "mkv", "avi", "webm",
                                                       "mov", "ts",  "wmv", "flv"};
  daxi::fuzz::check_media_info(daxi::fuzz::write_input_file(kExtensions, data, size));
  return 0;
}
