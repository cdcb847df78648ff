// GetMeta in one process, as a daemon with a thread pool calls it: one serial pass over the
// paths read from standard input (one a line), then PASSES passes shared out over THREADS
// threads, each call's outcome compared with the serial one. After each pass a line gives the
// calls that differed and the process's resident size, open descriptors and mappings, so that a
// leak shows as a growing number; at the end, the deepest stack a call used and the peak
// resident size. Exit status 1 when any call differed.
//
//   getmeta_threads PLUGIN.so THREADS PASSES < paths
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel_calls.h"

namespace {

using daxi_threads::Outcome;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long descriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the one the listing itself holds open
}

long mappings() {
  std::ifstream maps("/proc/self/maps");
  long count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

void print_state() {
  std::printf("resident %ld KiB, %ld descriptors, %ld mappings\n", resident_kib(), descriptors(),
              mappings());
}

// The serial pass runs on a thread whose stack this program maps; after it, the lowest page of
// that stack the kernel had to back tells how deep the deepest call went (with the thread's own
// start-up frames and thread-local data at the top, a few KiB). A guard page below it turns an
// overflow into a crash.
constexpr size_t kStackSize = 64 << 20;

struct SerialPass {
  daxi_threads::GetMetaFunction get_meta;
  const std::vector<std::string>* paths;
  std::vector<Outcome> outcomes;
};

void* run_serial(void* argument) {
  auto* pass = static_cast<SerialPass*>(argument);
  for (const std::string& path : *pass->paths) {
    pass->outcomes.push_back(daxi_threads::call_once(pass->get_meta, path));
  }
  return nullptr;
}

// Fills pass.outcomes; the stack used, in bytes.
size_t serial_pass(SerialPass& pass) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* area = static_cast<unsigned char*>(
      mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (area == MAP_FAILED) throw std::runtime_error("no room for the serial pass's stack");
  mprotect(area, page, PROT_NONE);
  unsigned char* stack = area + page;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run_serial, &pass) != 0) {
    throw std::runtime_error("cannot start the serial pass's thread");
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  std::vector<unsigned char> resident(kStackSize / page);
  mincore(stack, kStackSize, resident.data());
  size_t lowest = 0;
  while (lowest < resident.size() && (resident[lowest] & 1) == 0) ++lowest;
  munmap(area, kStackSize + page);
  return kStackSize - lowest * page;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_resident_kib() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PLUGIN.so THREADS PASSES < paths\n", argv[0]);
    return 2;
  }
  // A line per pass as it ends, also into a file or a pipe: a long run shows how it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int threads = std::stoi(argv[2]);
  const int passes = std::stoi(argv[3]);
  std::vector<std::string> paths;
  for (std::string path; std::getline(std::cin, path);) paths.push_back(path);

  std::printf("start: ");
  print_state();
  SerialPass serial{daxi_threads::load_get_meta(argv[1]), &paths, {}};
  std::printf("loaded: ");
  print_state();
  auto start = std::chrono::steady_clock::now();
  const size_t stack_used = serial_pass(serial);
  const double serial_seconds = seconds_since(start);
  long exceptions = 0;
  for (const Outcome& outcome : serial.outcomes) exceptions += !outcome.exception.empty();
  std::printf(
      "serial: %zu calls in %.2f s, %ld exceptions, deepest stack %zu KiB, peak resident "
      "%ld KiB\n",
      paths.size(), serial_seconds, exceptions, stack_used / 1024, peak_resident_kib());
  std::printf("after the serial pass: ");
  print_state();

  long calls = 0, differing = 0;
  for (int pass = 1; pass <= passes; ++pass) {
    start = std::chrono::steady_clock::now();
    const daxi_threads::PassReport report =
        daxi_threads::parallel_pass(serial.get_meta, paths, serial.outcomes, threads);
    const double pass_seconds = seconds_since(start);
    calls += report.calls;
    differing += report.differing;
    for (const auto& difference : report.first) {
      std::fprintf(stderr, "%s\n  serial:   %s\n  parallel: %s\n", difference.path.c_str(),
                   difference.serial.describe().c_str(), difference.parallel.describe().c_str());
    }
    std::printf("pass %d (%d threads): %ld calls in %.2f s, %ld differ; ", pass, threads,
                report.calls, pass_seconds, report.differing);
    print_state();
  }
  std::printf(
      "total: %ld calls on %d threads, %ld differ from the serial calls; peak resident %ld "
      "KiB\n",
      calls, threads, differing, peak_resident_kib());
  return differing == 0 ? 0 : 1;
}
