#include "av_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace daxi::media {

namespace {

constexpr char kFile[] = "libdaxiindex_av.so";

// The library lies beside this one, in the build tree as once installed. By its full path: a
// name alone would be searched on the RUNPATH of whoever calls dlopen, which is the sanitizer's
// runtime when it intercepts the call.
std::string beside_this_library() {
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&beside_this_library), &self) == 0 ||
      self.dli_fname == nullptr) {
    return kFile;
  }
  const std::string path = self.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? kFile : path.substr(0, slash + 1) + kFile;
}

struct Loaded {
  const AvLibrary* library = nullptr;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  // Never closed: libavformat keeps its codecs' state for the life of the process.
  const std::string file = beside_this_library();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    loaded.error = "cannot load " + file + ": " + dlerror();
    return loaded;
  }
  const auto entry = reinterpret_cast<const AvLibrary* (*)()>(dlsym(handle, "daxi_av_library"));
  if (entry == nullptr) {
    loaded.error = std::string(kFile) + " has no daxi_av_library";
    return loaded;
  }
  loaded.library = entry();
  return loaded;
}

}  // namespace

const AvLibrary* av_library(std::string* error) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (error != nullptr) *error = loaded.error;
  return loaded.library;
}

}  // namespace daxi::media
