/*
 * Turns the parsed command line into the two structures a run starts from: one for the workers,
 * one for the run itself. make_worker_setup does the work that can fail and returns at the first
 * failure, so *setup may then be half filled. run_settings copies values and puts roots through
 * index_path, and has no way to report an error.
 */
#include "cli/setup.h"

#include "index/index.h"
#include "pool/plugin.h"

namespace daxi::host {

bool make_worker_setup(const Options& options, WorkerSetup* setup, std::string* error) {
  setup->plugin_path = plugin_path(options.plugin, error);
  if (setup->plugin_path.empty()) return false;
  if (load_plugin(setup->plugin_path, error) == nullptr) return false;
  // An object from the start, so that without --config the workers still get {} and not null.
  setup->config = Json::Value(Json::objectValue);
  if (!options.config_file.empty() && !load_config(options.config_file, &setup->config, error)) {
    return false;
  }
  setup->max_memory_mb = options.max_memory_mb;
  setup->sandbox = options.sandbox;
  setup->syslog = options.syslog;
  // Command-line paths are the roots; paths from a stream can lie anywhere, so --read-root says.
  setup->sandbox_policy.read_roots = options.read_roots;
  setup->sandbox_policy.read_roots.insert(setup->sandbox_policy.read_roots.end(),
                                          options.paths.begin(), options.paths.end());
  // Off only for --stdin without --read-root: the listed paths could lie anywhere and no root is
  // known to hold them to.
  setup->sandbox_policy.confine_reads = !options.read_stdin || !options.read_roots.empty();
  setup->sandbox_policy.name_refused_calls = options.debug_sandbox;
  return true;
}

RunSettings run_settings(const Options& options) {
  RunSettings settings;
  settings.roots = options.paths;
  settings.read_stdin = options.read_stdin;
  settings.nul_separated = options.nul_separated;
  // Filled only when a list from stdin feeds an index.
  if (options.read_stdin && !options.index.empty()) {
    for (const std::string& root : options.read_roots) {
      settings.listed_roots.push_back(index_path(root));
    }
  }
  settings.kinds = options.kinds;
  settings.skip_unsupported = options.skip_unsupported;
  settings.shard = options.shard;
  settings.format = options.format;
  settings.index_file = options.index;
  settings.print = options.print;
  settings.quiet = options.quiet;
  settings.jobs = options.jobs;
  settings.timeout_seconds = options.timeout_seconds;
  settings.rules = path_rules(options);
  for (const std::string& root : options.read_roots)
    settings.read_roots.push_back(index_path(root));
  return settings;
}

}  // namespace daxi::host
