// What the command line asks of the workers and of a run.
#pragma once

#include <string>

#include "cli/options.h"
#include "pool/run.h"
#include "pool/worker.h"

namespace daxi::host {

// The setup the command line asks for: the plug-in found and loaded once here, so that one that
// cannot serve stops the run before it starts, and the configuration read. False with the file
// and the reason in *error.
bool make_worker_setup(const Options& options, WorkerSetup* setup, std::string* error);

RunSettings run_settings(const Options& options);

}  // namespace daxi::host
