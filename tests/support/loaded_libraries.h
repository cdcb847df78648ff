// Which libraries this process has loaded; header-only, for test plug-ins too.
#pragma once

#include <link.h>

#include <string>

// Whether libavformat is loaded in this process.
inline bool avformat_loaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return std::string(info->dlpi_name).find("/libavformat.so") != std::string::npos ? 1
                                                                                                : 0;
             },
             nullptr) != 0;
}
