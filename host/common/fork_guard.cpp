#include "common/fork_guard.h"

#include <pthread.h>

#include <mutex>

namespace daxi::host {
namespace {

pthread_rwlock_t working;

// A fork waiting goes before more work: the threads take the lock again and again, and would
// keep it held between them.
void make_lock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&working, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

void hold_forks() { pthread_rwlock_wrlock(&working); }
void let_forks() { pthread_rwlock_unlock(&working); }

}  // namespace

ForkGuard::ForkGuard() {
  static std::once_flag made;
  // In the child, whose one thread is not the one that locked it (the lock knows its owner's
  // thread id), a lock of its own.
  std::call_once(made, [] {
    make_lock();
    pthread_atfork(hold_forks, let_forks, make_lock);
  });
  take();
}

ForkGuard::~ForkGuard() { release(); }

void ForkGuard::release() {
  if (held_) pthread_rwlock_unlock(&working);
  held_ = false;
}

void ForkGuard::take() {
  if (!held_) pthread_rwlock_rdlock(&working);
  held_ = true;
}

}  // namespace daxi::host
