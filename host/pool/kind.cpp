#include "pool/kind.h"

#include "daxi_content_extract.h"
#include "daxi_media_index.h"
#include "daxi_media_library.h"

namespace daxi::host {

std::string extension_of(const std::string& path, const Json::Value& config) {
  return DAXI::CONTENT_EXTRACT::GetFileExtension(path, config);
}

const char* kind_of(const std::string& extension) {
  const char* ext = extension.c_str();
  // The plug-in's order: the first predicate that says yes decides.
  if (BlDAXIIndexIsMusic(ext)) return "audio";
  if (BlDAXIIndexIsPlaylist(ext)) return "playlist";
  if (BlDAXIIndexIsPhoto(ext)) return "photo";
  if (BlDAXIIndexIsVideo(ext)) return "video";
  return "other";
}

Avformat avformat_use(const std::string& extension) {
  switch (daxi_index_avformat_use(extension.c_str())) {
    case DAXI_INDEX_AVFORMAT_ALWAYS:
      return Avformat::kAlways;
    case DAXI_INDEX_AVFORMAT_MAYBE:
      return Avformat::kMaybe;
    default:
      return Avformat::kNever;
  }
}

void load_avformat() { daxi_index_load_avformat(); }

}  // namespace daxi::host
