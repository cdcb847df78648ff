// The program forks its workers while threads of its own (the index's writer, the file counter)
// go on. A child forked while one of them is inside the allocator or another library's lock may
// find that lock held for ever: the sanitizers' allocators take no lock around a fork, as glibc's
// and jemalloc's do. Such a thread holds a ForkGuard while it works, and every fork of the
// process waits until none does.
#pragma once

namespace daxi::host {

class ForkGuard {
 public:
  ForkGuard();
  ~ForkGuard();
  ForkGuard(const ForkGuard&) = delete;
  ForkGuard& operator=(const ForkGuard&) = delete;

  // Let forks go on meanwhile (around a wait), then hold again.
  void release();
  void take();

 private:
  bool held_ = false;
};

}  // namespace daxi::host
