// daxi-extract: the plug-in's attributes for every file named on the command line or read from
// standard input, as JSON Lines in input order.
#include <json/value.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "inputs.h"
#include "options.h"
#include "output.h"
#include "plugin.h"
#include "report.h"
#include "scheduler.h"
#include "shard.h"
#include "worker.h"

using namespace daxi::host;

namespace {

const int kExitFailed = 1;
const int kExitUsage = 2;

// Command-line paths, walked in advance so that the total is known.
class ItemList : public InputSource {
 public:
  explicit ItemList(std::vector<InputItem> items) : items_(std::move(items)) {}
  void take(size_t limit, std::vector<InputItem>* items) override {
    while (limit-- > 0 && next_ < items_.size()) items->push_back(std::move(items_[next_++]));
  }
  bool done() const override { return next_ == items_.size(); }
  int wait_fd() const override { return -1; }
  void read_more() override {}

 private:
  std::vector<InputItem> items_;
  size_t next_ = 0;
};

// Paths from standard input, taken as they arrive so that the program works as a filter.
class StreamItems : public InputSource {
 public:
  StreamItems(bool nul_separated, const Shard& shard)
      : reader_(STDIN_FILENO, nul_separated), shard_(shard) {}
  void take(size_t limit, std::vector<InputItem>* items) override {
    while (limit-- > 0 && next_ < paths_.size()) items->push_back(check_file(paths_[next_++]));
    if (next_ == paths_.size()) {
      paths_.clear();
      next_ = 0;
    }
  }
  bool done() const override { return at_end_ && next_ == paths_.size(); }
  int wait_fd() const override { return reader_.fd(); }
  void read_more() override {
    std::vector<std::string> paths;
    at_end_ = !reader_.read_some(&paths);
    for (std::string& path : paths) {
      if (in_shard(path, shard_)) paths_.push_back(std::move(path));
    }
  }

 private:
  PathReader reader_;
  Shard shard_;
  std::vector<std::string> paths_;
  size_t next_ = 0;
  bool at_end_ = false;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "daxi-extract: %s\nTry 'daxi-extract --help'.\n", message.c_str());
  return kExitUsage;
}

int load_error(const std::string& message) {
  std::fprintf(stderr, "daxi-extract: %s\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, &options, &error)) return usage_error(error);
  if (options.help) {
    std::fputs(help_text(), stdout);
    return 0;
  }

  WorkerSetup setup;
  setup.plugin_path = options.plugin.empty() ? default_plugin_path(&error) : options.plugin;
  if (setup.plugin_path.empty()) return load_error(error);
  // Checked here, once, so that a plug-in that cannot serve stops the run before it starts.
  if (load_plugin(setup.plugin_path, &error) == nullptr) return load_error(error);
  setup.config = Json::Value(Json::objectValue);
  if (!options.config_file.empty() && !load_config(options.config_file, &setup.config, &error)) {
    return load_error(error);
  }
  setup.format = options.format;
  setup.max_memory_mb = options.max_memory_mb;
  setup.sandbox = options.sandbox;
  // Command-line paths are the roots; paths from a stream can lie anywhere, so --read-root says.
  setup.sandbox_policy.read_roots = options.read_roots;
  setup.sandbox_policy.read_roots.insert(setup.sandbox_policy.read_roots.end(),
                                         options.paths.begin(), options.paths.end());
  setup.sandbox_policy.confine_reads = !options.read_stdin || !options.read_roots.empty();
  setup.sandbox_policy.name_refused_calls = options.debug_sandbox;
  const std::string sandbox_gap = options.sandbox ? sandbox_warning(setup.sandbox_policy) : "";
  if (!sandbox_gap.empty() && !options.quiet) {
    std::fprintf(stderr, "daxi-extract: warning: %s\n", sandbox_gap.c_str());
  }
  setup.quiet = options.quiet;

  // A worker that went away shows as a failed write, and so does a closed standard output.
  signal(SIGPIPE, SIG_IGN);
  static char output_buffer[1 << 16];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);

  std::unique_ptr<InputSource> input;
  uint64_t total = 0;
  if (options.read_stdin) {
    input = std::make_unique<StreamItems>(options.nul_separated, options.shard);
  } else {
    std::vector<InputItem> items;
    PathWalker walker([&](InputItem item) {
      if (in_shard(item.path, options.shard)) items.push_back(std::move(item));
    });
    for (const std::string& path : options.paths) walker.add(path);
    if (!options.quiet) {
      for (const std::string& notice : walker.notices()) {
        std::fprintf(stderr, "daxi-extract: %s\n", notice.c_str());
      }
    }
    total = items.size();
    input = std::make_unique<ItemList>(std::move(items));
  }

  // Output on the terminal shows the progress by itself, and a progress line would cut into it.
  const bool progress = !options.quiet && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);
  RunReport report(progress, total, setup.config);
  if (options.format == OutputFormat::kTable) {
    std::fputs(EntryWriter::table_header().c_str(), stdout);
  }
  try {
    Scheduler scheduler(setup, options.jobs, options.timeout_seconds, [&](const Finished& done) {
      std::fwrite(done.text.data(), 1, done.text.size(), stdout);
      if (std::ferror(stdout)) {
        throw std::runtime_error(std::string("cannot write standard output: ") +
                                 std::strerror(errno));
      }
      report.add(done);
    });
    scheduler.run(*input);
  } catch (const WorkerStartError& e) {
    report.finish(true);
    std::fprintf(stderr, "daxi-extract: %s\n", e.what());
    return kExitUsage;
  } catch (const std::runtime_error& e) {
    report.finish(true);
    std::fprintf(stderr, "daxi-extract: %s\n", e.what());
    return kExitFailed;
  }
  if (std::fflush(stdout) != 0) {
    report.finish(true);
    std::fprintf(stderr, "daxi-extract: cannot write standard output: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  report.finish(options.quiet);
  return report.all_ok() ? 0 : kExitFailed;
}
