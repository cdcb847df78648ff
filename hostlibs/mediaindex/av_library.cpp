#include "av_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "daxi_media_library.h"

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

std::atomic<bool> tried{false};  // the load ran, whether or not it worked
std::atomic<bool> deferring{false};
std::atomic<unsigned> deferred_files{0};  // since daxi_index_avformat_deferred last asked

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
  std::call_once(once, [] {
    loaded = load();
    tried = true;
  });
  if (error != nullptr) *error = loaded.error;
  return loaded.library;
}

const AvLibrary* av_library_for_file(bool* deferred) {
  const bool defer = deferring && !tried;
  if (deferred != nullptr) *deferred = defer;
  if (!defer) return av_library();
  ++deferred_files;
  return nullptr;
}

}  // namespace daxi::media

void daxi_index_defer_avformat(void) { daxi::media::deferring = true; }

unsigned daxi_index_avformat_deferred(void) { return daxi::media::deferred_files.exchange(0); }
