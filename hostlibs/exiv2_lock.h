// exiv2 0.27 must not run in two threads of a process at once: its XMP toolkit decodes into
// process-wide state (two photos read together lose XMP properties, silently), and its CRW reader
// calls localtime. The media library owns one lock that every exiv2 user of the process holds from
// opening an image until its metadata is read: the library's photo reader and the plug-in's tag
// harvest.
#pragma once

#include <mutex>

extern "C" {
// Weak where only declared, so that the plug-in still loads beside a media library that does
// not offer them.
__attribute__((weak)) void daxi_index_lock_exiv2(void);
__attribute__((weak)) void daxi_index_unlock_exiv2(void);
}

namespace daxi {

// For std::lock_guard and std::unique_lock. Without the media library's lock, one of the caller's
// own keeps at least the caller's exiv2 calls from overlapping each other.
class Exiv2Lock {
 public:
  void lock() {
    if (daxi_index_lock_exiv2 != nullptr) {
      daxi_index_lock_exiv2();
    } else {
      own().lock();
    }
  }
  void unlock() {
    if (daxi_index_unlock_exiv2 != nullptr) {
      daxi_index_unlock_exiv2();
    } else {
      own().unlock();
    }
  }

 private:
  static std::mutex& own() {
    static std::mutex mutex;
    return mutex;
  }
};

// Held until it goes, or until its unlock().
inline std::unique_lock<Exiv2Lock> lock_exiv2() {
  static Exiv2Lock lock;
  return std::unique_lock<Exiv2Lock>(lock);
}

}  // namespace daxi
