#include "cli/about.h"

#include <dlfcn.h>
#include <json/version.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "attribute_table.h"
#include "common/producer.h"
#include "daxi_media_library.h"
#include "pool/plugin.h"

namespace daxi::host {
namespace {

struct BuildIdSearch {
  const char* file;  // as the loader names the object
  std::string id;
};

// The GNU build id in the program headers of the loaded object search->file.
int find_build_id(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<BuildIdSearch*>(data);
  if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, search->file) != 0) return 0;
  search->id = build_id(*info);
  return 1;
}

std::string plugin_line(const std::string& given) {
  std::string error;
  const std::string path = plugin_path(given, &error);
  if (path.empty()) return "plug-in: none found\n";
  const GetMetaFunction entry = load_plugin(path, &error);
  if (entry == nullptr) return "plug-in: " + error + "\n";
  Dl_info where;
  BuildIdSearch search{nullptr, ""};
  if (dladdr(reinterpret_cast<void*>(entry), &where) != 0) {
    search.file = where.dli_fname;
    dl_iterate_phdr(find_build_id, &search);
  }
  return "plug-in: " + path + (search.id.empty() ? "" : ", build id " + search.id) + "\n";
}

}  // namespace

// The media library names the libraries it reads with, so the program need not link them.
std::string version_text(const std::string& plugin_path) {
  return std::string("daxi-extract ") + DAXI_VERSION + "\n" + plugin_line(plugin_path) +
         daxi_index_library_versions() + "jsoncpp " + JSONCPP_VERSION_STRING + "\n";
}

std::string attribute_reference() {
  struct Line {
    std::string fields[4];  // key, kinds, type, unit; the source last, unpadded
    std::string source;
  };
  std::vector<Line> lines = {{{"KEY", "KINDS", "TYPE", "UNIT"}, "SOURCE"}};
  for (const AttributeInfo& a : kAttributeTable) {
    lines.push_back({{a.key, kinds_text(a.kinds), json_type_name(a.type), a.unit}, a.source});
  }
  size_t widths[4] = {};
  for (const Line& line : lines) {
    for (size_t i = 0; i < 4; ++i) widths[i] = std::max(widths[i], line.fields[i].size());
  }
  std::string out;
  for (const Line& line : lines) {
    for (size_t i = 0; i < 4; ++i)
      out += line.fields[i] + std::string(widths[i] + 2 - line.fields[i].size(), ' ');
    out += line.source + "\n";
  }
  return out;
}

}  // namespace daxi::host
