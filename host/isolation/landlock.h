// Landlock, the kernel's unprivileged access control: after restrict_file_access the calling
// thread (and every thread and process it starts) reads only beneath the given paths, writes and
// runs nothing, and cannot signal or reach processes outside its domain.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

// The highest Landlock ABI the kernel offers, 0 when it has none (too old, or not enabled).
int landlock_abi();

// Paths that cannot be opened are left out: what is not there needs no rule. On a kernel without
// Landlock it does nothing. Returns false with the reason in *error when the kernel refused.
bool restrict_file_access(const std::vector<std::string>& readable, std::string* error);

}  // namespace daxi::host
