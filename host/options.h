// The command line of daxi-extract.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

enum class OutputFormat { kJsonLines, kPrettyJson, kTable };

// The K-th of N slices of the input, K counted from 1.
struct Shard {
  unsigned index = 1;
  unsigned count = 1;
};

struct Options {
  std::vector<std::string> paths;
  bool read_stdin = false;
  bool nul_separated = false;
  std::string plugin;           // empty: the one installed or built beside the program
  std::string config_file;      // empty: an empty configuration object
  unsigned jobs = 0;            // worker processes; 0 until parsed, then at least 1
  double timeout_seconds = 30;  // per file; 0 means none
  unsigned max_memory_mb = 0;   // per worker; 0 means no limit
  OutputFormat format = OutputFormat::kJsonLines;
  bool quiet = false;
  Shard shard;
  bool sandbox = true;
  std::vector<std::string> read_roots;  // --read-root, for the sandbox's reads with --stdin
  bool debug_sandbox = false;           // name the calls the sandbox refuses
  bool help = false;
};

// Returns false with the reason in *error when the command line is not usable.
bool parse_options(int argc, char** argv, Options* options, std::string* error);

// The --help text; complete enough to stand in for the manual page.
const char* help_text();

}  // namespace daxi::host
