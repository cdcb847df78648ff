// Confines a worker process once the plug-in is loaded: no network, no new processes, files
// opened read-only. Refused calls fail with an errno rather than killing the worker.
#pragma once

#include <string>

namespace daxi::host {

// Returns false, with the reason in *error, when the kernel refused the filter.
bool enter_sandbox(std::string* error);

}  // namespace daxi::host
