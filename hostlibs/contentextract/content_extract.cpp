// Placeholder until the library lands.
#include "daxi_content_extract.h"
namespace DAXI {
namespace CONTENT_EXTRACT {
std::string GetFileExtension(const std::string&, const Json::Value&) { return ""; }
bool GetTimeFromString(long*, const std::string&) { return false; }
}  // namespace CONTENT_EXTRACT
}  // namespace DAXI
