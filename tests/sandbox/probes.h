// Calls a confined worker must not make, and calls it must still be able to make, each run in a
// folder of its own. Unconfined, each is a real call: it succeeds, or the kernel answers it with
// an errno of its own for a harmless argument; confined, the sandbox answers. Shared by the
// sandbox's own test and by a probe plug-in that runs them in a real worker of daxi-extract.
#pragma once

#include <string>
#include <vector>

namespace daxi::sandbox_probes {

// Makes the call in `dir`; returns 0 when it succeeded, else the errno it failed with.
using ProbeFn = int (*)(const std::string& dir);

struct Probe {
  const char* name;
  ProbeFn run;
  int unconfined;  // expected without the sandbox
  int confined;    // expected inside it
  // Refused by Landlock, so allowed on a kernel without it.
  bool landlock = false;
};

extern const std::vector<Probe> kProbes;

// Creates `dir` with the file the probes read, "existing", and "secret" beside it, which lies
// outside the roots when `dir` is the one given to the sandbox.
bool prepare(const std::string& dir);

// "ok" for 0, else the errno's name ("EPERM").
std::string outcome(int error);

}  // namespace daxi::sandbox_probes
