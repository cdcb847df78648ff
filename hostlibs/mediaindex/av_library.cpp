#include "av_library.h"

#include <dlfcn.h>

#include <mutex>

namespace daxi::media {

namespace {

// Found beside this library by its RUNPATH ($ORIGIN), in the build tree and once installed.
constexpr char kFile[] = "libdaxiindex_av.so";

struct Loaded {
  const AvLibrary* library = nullptr;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  // Never closed: libavformat keeps its codecs' state for the life of the process.
  void* handle = dlopen(kFile, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    loaded.error = std::string("cannot load ") + kFile + ": " + dlerror();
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
