// Confines a worker process once the plug-in is loaded, in two layers: a seccomp allow-list of
// the system calls a metadata reader makes, and Landlock, which keeps its reads beneath the
// paths being indexed and the libraries' own files and refuses every write. A refused call fails
// with an errno rather than killing the worker.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

struct SandboxPolicy {
  // Files and folders the worker may read, besides the plug-in's and its libraries' own files.
  std::vector<std::string> read_roots;
  // false: any file may be read (writes and programs stay refused).
  bool confine_reads = true;
  // Names every call the filter refuses on standard error; the call is refused all the same.
  bool name_refused_calls = false;
};

// One line on what this kernel or this policy leaves open, or "" when both layers hold in full.
std::string sandbox_warning(const SandboxPolicy& policy);

// Returns false, with the reason in *error, when a layer could not be put in place. Called in a
// worker that runs one thread.
bool enter_sandbox(const SandboxPolicy& policy, std::string* error);

}  // namespace daxi::host
