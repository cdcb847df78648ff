// Placeholder until the seccomp filter lands.
#include "sandbox.h"
namespace daxi::host {
bool enter_sandbox(std::string*) { return true; }
}  // namespace daxi::host
