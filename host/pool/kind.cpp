/*
 * Asks the content-extraction library for a path's extension and the media library for what that
 * extension means, then maps the answers onto the host's own names and enum values. No table of
 * extensions is kept here, so a change in either library shows up without an edit.
 */
#include "pool/kind.h"

#include "daxi_content_extract.h"
#include "daxi_media_library.h"

namespace daxi::host {

std::string extension_of(const std::string& path, const Json::Value& config) {
  return DAXI::CONTENT_EXTRACT::GetFileExtension(path, config);
}

const char* kind_of(const std::string& extension) {
  switch (daxi_index_kind_of(extension.c_str())) {
    case DAXI_INDEX_KIND_MUSIC:
      return "audio";
    case DAXI_INDEX_KIND_PLAYLIST:
      return "playlist";
    case DAXI_INDEX_KIND_PHOTO:
      return "photo";
    case DAXI_INDEX_KIND_VIDEO:
      return "video";
    default:
      return "other";
  }
}

void read_as_configured(const Json::Value& config) {
  // A path without an extension of its own gets the forced one, or none.
  daxi_index_read_as(extension_of("", config).c_str());
}

bool parse_kinds(const std::string& text, std::vector<std::string>* kinds) {
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last item comma is npos and the count runs past the end, which substr cuts to what
    // is left: "audio,photo" gives substr(0, 5), then all from 6 on.
    const std::string kind = text.substr(start, comma - start);
    // An empty item matches nothing, so "" and "audio," both fail; kinds accepted before the bad
    // one stay in *kinds.
    if (kind != "audio" && kind != "playlist" && kind != "photo" && kind != "video") return false;
    kinds->push_back(kind);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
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

void defer_avformat() { daxi_index_defer_avformat(); }

bool avformat_deferred() { return daxi_index_avformat_deferred() > 0; }

}  // namespace daxi::host
