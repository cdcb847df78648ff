// The file-extension half of the content-extraction library; the date half is in time_text.cpp.
#include "daxi_content_extract.h"
#include "file_extension.h"

namespace DAXI {
namespace CONTENT_EXTRACT {

std::string GetFileExtension(const std::string& path, const Json::Value& config) {
  // jsoncpp asserts on member lookup in a non-object, so the shape is checked first; any other
  // configuration is simply no override.
  if (config.isObject()) {
    const Json::Value& forced = config["extension"];
    if (forced.isString() && !forced.asString().empty()) {
      std::string extension = forced.asString();
      for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return extension;
    }
  }
  return daxi::file_extension(path);
}

}  // namespace CONTENT_EXTRACT
}  // namespace DAXI
