// The photo reader's XMP reader on arbitrary packets: wherever it reads one, the record's
// properties are exactly exiv2's decode of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xmp_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // exiv2 warns of every packet it refuses.
  static const bool muted = (Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute), true);
  (void)muted;
  const std::string packet(reinterpret_cast<const char*>(data), size);
  const daxi::fuzz::XmpAgreement agreement = daxi::fuzz::compare_with_exiv2(packet);
  if (!agreement.difference.empty()) {
    std::fprintf(stderr, "read_xmp_fields and exiv2 differ: %s\n", agreement.difference.c_str());
    std::abort();
  }
  return 0;
}
