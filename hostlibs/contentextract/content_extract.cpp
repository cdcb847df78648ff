// The content-extraction library: a file's extension, and date texts read by time_text.cpp.
#include "ascii_text.h"
#include "daxi_content_extract.h"
#include "file_extension.h"
#include "time_text.h"

namespace DAXI {
namespace CONTENT_EXTRACT {

std::string GetFileExtension(const std::string& path, const Json::Value& config) {
  // jsoncpp asserts on member lookup in a non-object, so the shape is checked first; any other
  // configuration is simply no override.
  if (config.isObject()) {
    const Json::Value& forced = config["extension"];
    if (forced.isString() && !forced.asString().empty()) {
      return daxi::ascii_lower(forced.asString());
    }
  }
  return daxi::file_extension(path);
}

bool GetTimeFromString(long* out, const std::string& text) {
  return daxi::seconds_from_time_text(text, out);
}

}  // namespace CONTENT_EXTRACT
}  // namespace DAXI
