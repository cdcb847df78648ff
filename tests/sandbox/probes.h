// Calls a confined worker must not make, and calls it must still be able to make, each run in a
// folder of its own. Shared by the sandbox's own test and by a probe plug-in that runs them in a
// real worker of daxi-extract.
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
};

extern const std::vector<Probe> kProbes;

// Creates `dir` with the one file the probes expect, "existing".
bool prepare(const std::string& dir);

// "ok" for 0, else the errno's name ("EPERM").
std::string outcome(int error);

}  // namespace daxi::sandbox_probes
