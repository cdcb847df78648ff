#include "exiv2_open_double.h"

#include <dlfcn.h>

#include <exiv2/exiv2.hpp>
#include <stdexcept>

#include "host_doubles.h"

namespace daxi_test {

OpenDouble& open_double() {
  static OpenDouble state;
  return state;
}

}  // namespace daxi_test

namespace Exiv2 {

// Defined here, in the executable, it comes before libexiv2's own in the lookup order.
Image::AutoPtr ImageFactory::open(BasicIo::AutoPtr io) {
  using Open = Image::AutoPtr (*)(BasicIo::AutoPtr);
  static const Open real_open = reinterpret_cast<Open>(
      dlsym(RTLD_NEXT, "_ZN5Exiv212ImageFactory4openESt8auto_ptrINS_7BasicIoEE"));
  if (real_open == nullptr) throw std::runtime_error("exiv2's ImageFactory::open not found");
  daxi_test::open_double().paths_opened.push_back(io->path());
  const daxi_test::HostDoubles& host = daxi_test::doubles();
  daxi_test::open_double().exiv2_lock_held.push_back(host.exiv2_locks > host.exiv2_unlocks);
  if (daxi_test::open_double().yields_no_image) return Image::AutoPtr();
  return real_open(io);
}

}  // namespace Exiv2
