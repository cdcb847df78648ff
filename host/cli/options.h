// The command line of daxi-extract.
#pragma once

#include <string>
#include <vector>

#include "output/output.h"
#include "pool/shard.h"
#include "rules/rules.h"
#include "serve/serve.h"

namespace daxi::host {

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
  bool syslog = false;  // the plug-in's lines also go to the system log
  Shard shard;
  std::vector<std::string> kinds;  // --kind: the kinds to read; empty for all
  bool skip_unsupported = false;   // files of no known kind leave no line
  bool sandbox = true;
  std::string index;                    // --index: the database file; empty for JSON Lines only
  bool print = false;                   // with --index: JSON Lines too
  bool reindex = false;                 // with --index: read every file again
  bool search = false;                  // with --index: search instead of walking
  std::string search_terms;             // FTS5 query; empty for every file
  std::vector<std::string> wheres;      // --where conditions
  double query_seconds = 1;             // --query-timeout: each search's bound, 0 for none
  bool serve = false;                   // with --index: answer HTTP searches
  ServeSettings serve_settings;         // --serve's address, --allow-host, --allow-origin
  bool watch = false;                   // with --index: follow the roots after the run
  double settle_seconds = 1;            // --watch: quiet time before a changed file is read
  double rescan_seconds = 300;          // --watch: scans of folders that cannot be watched
  bool low_priority = false;            // --priority low: idle CPU and I/O classes
  std::vector<std::string> read_roots;  // --read-root, for the sandbox's reads with --stdin
  bool debug_sandbox = false;           // name the calls the sandbox refuses
  bool help = false;
  bool version = false;
  bool list_attributes = false;
  std::vector<PathRule> rules;   // --exclude, --include and --exclude-from, in order
  bool default_excludes = true;  // the built-in list of a NAS's and desktops' junk
  bool index_hidden = false;     // --hidden: names that begin with '.' too
  bool status = false;           // --status: what the index holds and how far a run is
  std::string explain;           // --explain PATH: whether it would be indexed, and why
};

// The rules the options give.
PathRules path_rules(const Options& options);

// Returns false with the reason in *error when the command line is not usable.
bool parse_options(int argc, char** argv, Options* options, std::string* error);

// The cores this process may run on.
unsigned available_cores();

// The --help text; complete enough to stand in for the manual page.
const char* help_text();

}  // namespace daxi::host
