// A worker process: loads the plug-in once, then calls GetMeta for every path it is sent.
#pragma once

#include <json/value.h>

#include <string>

#include "isolation/sandbox.h"

namespace daxi::host {

struct WorkerSetup {
  std::string plugin_path;
  Json::Value config;
  unsigned max_memory_mb = 0;
  bool sandbox = true;
  bool syslog = false;  // the plug-in's lines to the system log too
  SandboxPolicy sandbox_policy;
};

// Runs in the child after fork and never returns: answers batches read from request_fd on
// reply_fd until request_fd closes.
[[noreturn]] void run_worker(const WorkerSetup& setup, int request_fd, int reply_fd);

}  // namespace daxi::host
