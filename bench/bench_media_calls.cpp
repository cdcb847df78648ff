// Times one media-library call per file, single thread, over file lists (one per kind): a pass to
// warm the page cache and the library, then a timed pass. Prints per kind the files, the calls
// that failed, and the median and mean microseconds per call, tab-separated.
//
//   bench_media_calls KIND=LIST_FILE...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "daxi_media_index.h"

namespace {

struct Timing {
  std::vector<double> micros;
  int failures = 0;
};

std::vector<std::string> read_list(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "bench_media_calls: %s: cannot be read\n", file.c_str());
    std::exit(2);
  }
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

Timing time_calls(const std::vector<std::string>& paths) {
  static __tag_DAXI_MEDIA_INFO info;
  for (const std::string& path : paths) {
    memset(&info, 0, sizeof info);
    DAXIIDX_GetMediaInfo(path.c_str(), &info);
  }
  Timing timing;
  for (const std::string& path : paths) {
    memset(&info, 0, sizeof info);
    const auto start = std::chrono::steady_clock::now();
    const int result = DAXIIDX_GetMediaInfo(path.c_str(), &info);
    const auto stop = std::chrono::steady_clock::now();
    timing.micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    if (result < 0) ++timing.failures;
  }
  return timing;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_media_calls KIND=LIST_FILE...\n");
    return 2;
  }
  std::printf("kind\tfiles\tfailed\tmedian_us\tmean_us\n");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "bench_media_calls: %s: expected KIND=LIST_FILE\n", argv[i]);
      return 2;
    }
    const Timing timing = time_calls(read_list(arg.substr(equals + 1)));
    const double sum = std::accumulate(timing.micros.begin(), timing.micros.end(), 0.0);
    const double mean = timing.micros.empty() ? 0 : sum / timing.micros.size();
    std::printf("%s\t%zu\t%d\t%.1f\t%.1f\n", arg.substr(0, equals).c_str(), timing.micros.size(),
                timing.failures, median(timing.micros), mean);
  }
  return 0;
}
