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

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// The serial pass runs on a thread of its own whose stack this program allocates and fills with
// a pattern; after it, the deepest byte no longer holding the pattern tells how much stack the
// deepest call used (with the thread's own start-up frames, a few hundred bytes).
constexpr size_t kStackSize = 64 << 20;
constexpr unsigned char kPaint = 0xA5;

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

// The outcomes, and the stack used in bytes.
size_t serial_pass(SerialPass& pass) {
  void* stack =
      mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) throw std::runtime_error("no room for the serial pass's stack");
  memset(stack, kPaint, kStackSize);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run_serial, &pass) != 0) {
    throw std::runtime_error("cannot start the serial pass's thread");
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  const auto* bytes = static_cast<const unsigned char*>(stack);
  size_t untouched = 0;
  while (untouched < kStackSize && bytes[untouched] == kPaint) ++untouched;
  munmap(stack, kStackSize);
  return kStackSize - untouched;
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
  const int threads = std::stoi(argv[2]);
  const int passes = std::stoi(argv[3]);
  std::vector<std::string> paths;
  for (std::string path; std::getline(std::cin, path);) paths.push_back(path);

  std::printf("start: ");
  print_state();
  SerialPass serial{daxi_threads::load_get_meta(argv[1]), &paths, {}};
  std::printf("loaded: ");
  print_state();
  const size_t stack_used = serial_pass(serial);
  long exceptions = 0;
  for (const Outcome& outcome : serial.outcomes) exceptions += !outcome.exception.empty();
  std::printf("serial: %zu calls, %ld exceptions, deepest stack %zu KiB, peak resident %ld KiB\n",
              paths.size(), exceptions, (stack_used + 1023) / 1024, peak_resident_kib());
  std::printf("after the serial pass: ");
  print_state();

  long calls = 0, differing = 0;
  for (int pass = 1; pass <= passes; ++pass) {
    const daxi_threads::PassReport report =
        daxi_threads::parallel_pass(serial.get_meta, paths, serial.outcomes, threads);
    calls += report.calls;
    differing += report.differing;
    for (const auto& difference : report.first) {
      std::fprintf(stderr, "%s\n  serial:   %s\n  parallel: %s\n", difference.path.c_str(),
                   difference.serial.describe().c_str(), difference.parallel.describe().c_str());
    }
    std::printf("pass %d (%d threads): %ld calls, %ld differ; ", pass, threads, report.calls,
                report.differing);
    print_state();
  }
  std::printf(
      "total: %ld calls on %d threads, %ld differ from the serial calls; peak resident %ld "
      "KiB\n",
      calls, threads, differing, peak_resident_kib());
  return differing == 0 ? 0 : 1;
}
