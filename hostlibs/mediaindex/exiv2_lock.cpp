// The process's one lock over exiv2 (exiv2_lock.h), here so that a plug-in in the same process
// shares it with this library's photo reader.
#include "exiv2_lock.h"

namespace {

std::mutex exiv2_mutex;

}  // namespace

extern "C" {

void daxi_index_lock_exiv2(void) { exiv2_mutex.lock(); }
void daxi_index_unlock_exiv2(void) { exiv2_mutex.unlock(); }

}  // extern "C"
