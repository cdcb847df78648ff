// The signals a run, a watch and the search service answer: SIGTERM and SIGINT stop them, SIGHUP
// has a watch scan again.
#pragma once

#include <signal.h>

namespace daxi::host {

inline sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace daxi::host
