// Photos (exiv2) through the media library, on arbitrary bytes under each of the kind's extensions.
#include "media_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kExtensions = {"jpg", "png", "tif", "webp", "heic",
                                                       "crw", "raf", "psd", "jp2",  "gif",
                                                       "bmp", "cr3", "jxl", "pgf",  "rw2"};
  daxi::fuzz::check_media_info(daxi::fuzz::write_input_file(kExtensions, data, size));
  return 0;
}
