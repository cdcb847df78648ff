// The whole plug-in call on arbitrary bytes named as a photo: the record fetch, the photo mapping
// and exiv2's tag harvest, through the built plug-in loaded as the host loads it. Exceptions that
// leave GetMeta are part of its contract and are caught here; anything else that goes wrong
// (a crash, a sanitizer report, a result other than 0 or 1, a member not named or typed as an
// attribute) is a finding.
#include <dlfcn.h>
#include <json/value.h>

#include <cstdio>
#include <cstdlib>

#include "media_input.h"

namespace {

using GetMetaFn = int (*)(Json::Value&, const std::string&, const Json::Value&);

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

GetMetaFn load_plugin() {
  void* plugin = dlopen(DAXI_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) fail("dlopen", dlerror());
  auto get_meta = reinterpret_cast<GetMetaFn>(dlsym(plugin, "GetMeta"));
  if (get_meta == nullptr) fail("dlsym GetMeta", DAXI_PLUGIN_FILE);
  return get_meta;
}

bool is_attribute_value(const Json::Value& value) { return value.isString() || value.isNumeric(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const GetMetaFn get_meta = load_plugin();
  static const std::vector<std::string> kExtensions = {
      "jpg", "png", "tif", "webp", "heic", "crw", "raf", "psd", "jp2", "gif", "bmp", "pgf", "rw2"};
  const std::string path = daxi::fuzz::write_input_file(kExtensions, data, size);
  Json::Value out;
  const Json::Value config(Json::objectValue);
  int result = 0;
  try {
    result = get_meta(out, path, config);
  } catch (...) {
    return 0;
  }
  if (result != 0 && result != 1) fail("GetMeta result", std::to_string(result));
  if (!out.isNull() && !out.isObject()) fail("output is not an object", path);
  for (const std::string& key : out.getMemberNames()) {
    if (key.rfind("DAXIMD", 0) != 0) fail("member not named as an attribute key", key);
    if (!is_attribute_value(out[key])) fail("member of no attribute type", key);
  }
  return 0;
}
