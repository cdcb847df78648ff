// daxi-extract: the plug-in's attributes for every file named on the command line or read from
// standard input, as JSON Lines in input order.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "index.h"
#include "inputs.h"
#include "kind.h"
#include "options.h"
#include "output.h"
#include "producer.h"
#include "report.h"
#include "scheduler.h"
#include "shard.h"
#include "worker.h"

using namespace daxi::host;

namespace {

const int kExitFailed = 1;
const int kExitUsage = 2;
// More workers than this per core only add start-up and contention.
const unsigned kMaxJobsPerCore = 4;

// Standard output went away (a pipe's reader ended): the run ends quietly, as filters do.
struct OutputClosed {};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "daxi-extract: %s\nTry 'daxi-extract --help'.\n", message.c_str());
  return kExitUsage;
}

int load_error(const std::string& message) {
  std::fprintf(stderr, "daxi-extract: %s\n", message.c_str());
  return kExitUsage;
}

// A descriptor 0, 1 or 2 that the caller closed would be handed out by the next open or pipe,
// and a worker's pipe would then be taken for a standard stream.
void open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) close(null);
    }
  }
}

void write_output(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::ferror(stdout)) {
    if (errno == EPIPE) throw OutputClosed();
    throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

bool wanted_kind(const Options& options, const std::string& kind) {
  if (kind == "other") return !options.skip_unsupported && options.kinds.empty();
  return options.kinds.empty() ||
         std::find(options.kinds.begin(), options.kinds.end(), kind) != options.kinds.end();
}

int search_index(const Options& options) {
  SearchQuery query;
  query.terms = options.search_terms;
  query.kinds = options.kinds;
  for (const std::string& text : options.wheres) {
    Condition condition;
    std::string error;
    if (!parse_condition(text, &condition, &error)) return usage_error(error);
    query.conditions.push_back(condition);
  }
  const TaskWriter writer(options.format);
  try {
    const Index index(options.index, Index::Mode::kRead);
    if (options.format == OutputFormat::kTable) write_output(TaskWriter::table_header());
    index.search(query, [&](Task& task) { write_output(writer.format(task)); });
  } catch (const OutputClosed&) {
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    return kExitFailed;
  } catch (const IndexError& e) {
    std::fprintf(stderr, "daxi-extract: %s\n", e.what());
    return kExitUsage;
  }
  if (std::fflush(stdout) != 0) return kExitFailed;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_streams();
  Options options;
  std::string error;
  if (!parse_options(argc, argv, &options, &error)) return usage_error(error);
  if (options.help) {
    std::fputs(help_text(), stdout);
    return 0;
  }
  // A closed pipe shows as a failed write, and so does a worker that went away.
  signal(SIGPIPE, SIG_IGN);
  static char output_buffer[1 << 16];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  if (options.search) return search_index(options);

  WorkerSetup setup;
  if (!make_worker_setup(options, &setup, &error)) return load_error(error);
  const unsigned max_jobs = kMaxJobsPerCore * available_cores();
  if (options.jobs > max_jobs) {
    std::fprintf(stderr, "daxi-extract: -j %u: using %u workers, %u per core\n", options.jobs,
                 max_jobs, kMaxJobsPerCore);
    options.jobs = max_jobs;
  }

  std::unique_ptr<Index> index;
  std::vector<std::string> roots = options.paths;
  if (!options.index.empty()) {
    // A write past a file-size limit fails with EFBIG, reported, instead of killing the run.
    signal(SIGXFSZ, SIG_IGN);
    for (std::string& root : roots) root = index_path(root);
    try {
      index = std::make_unique<Index>(options.index, Index::Mode::kWrite);
      index->set_producer(current_producer(setup.plugin_path));
      index->set_reindex(options.reindex);
    } catch (const IndexError& e) {
      return load_error(e.what());
    }
  }
  const bool print = index == nullptr || options.print;

  // The kind is told once, here; a file the run does not want leaves no line, and one whose
  // row in the index is up to date is not read again.
  const Accept accept = [&](Task& task) {
    if (index != nullptr && options.read_stdin) task.path = index_path(task.path);
    if (task.folder) return true;
    task.kind = kind_of(task.path, setup.config);
    if (!in_shard(task.path, options.shard) ||
        (task.reason.empty() && !wanted_kind(options, task.kind))) {
      if (index != nullptr && task.file) index->keep(task);
      return false;
    }
    return index == nullptr || !task.file || index->needs_reading(task);
  };
  // Output on the terminal shows the progress by itself, and a progress line would cut into it.
  const bool progress =
      !options.quiet && isatty(STDERR_FILENO) && (!print || !isatty(STDOUT_FILENO));
  uint64_t total = 0;
  if (progress && !options.read_stdin && index == nullptr) {
    // A first pass that only counts, so that the progress line has a total.
    PathWalker counter(roots, [](const std::string&) {});
    for (Task task; counter.next(&task);) total += accept(task) ? 1 : 0;
  }
  RunReport report(progress, total);
  const auto say = [&](const std::string& line) {
    if (!options.quiet) report.say(line);
  };
  std::unique_ptr<InputSource> input;
  if (options.read_stdin) {
    input = std::make_unique<StreamedPaths>(STDIN_FILENO, options.nul_separated, accept);
  } else {
    input = std::make_unique<WalkedPaths>(roots, accept, say);
  }

  // Paths the walk could not look into: their rows stay.
  std::vector<std::string> unwalked;
  const TaskWriter writer(options.format);
  try {
    if (print && options.format == OutputFormat::kTable) write_output(TaskWriter::table_header());
    Scheduler scheduler(setup, options.jobs, options.timeout_seconds, [&](Task& task) {
      for (const std::string& line : task.log) say(line);
      if (print) write_output(writer.format(task));
      if (index != nullptr) {
        index->record(task);
        const bool root = std::find(roots.begin(), roots.end(), task.path) != roots.end();
        if (task.folder || (root && !task.file)) unwalked.push_back(task.path);
      }
      report.add(task);
    });
    scheduler.run(*input);
    if (index != nullptr) {
      index->remove_unseen(roots, unwalked);
      index->commit();
    }
  } catch (const OutputClosed&) {
    report.finish(true);
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    return kExitFailed;
  } catch (const WorkerStartError& e) {
    report.finish(true);
    std::fprintf(stderr, "daxi-extract: %s\n", e.what());
    return kExitUsage;
  } catch (const IndexError& e) {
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
    if (errno == EPIPE) {
      signal(SIGPIPE, SIG_DFL);
      raise(SIGPIPE);
    }
    std::fprintf(stderr, "daxi-extract: cannot write standard output: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  report.finish(options.quiet);
  if (index != nullptr && !options.quiet) {
    const IndexCounts& counts = index->counts();
    std::fprintf(stderr, "  index %s: %llu new, %llu changed, %llu unchanged, %llu removed\n",
                 options.index.c_str(), static_cast<unsigned long long>(counts.added),
                 static_cast<unsigned long long>(counts.changed),
                 static_cast<unsigned long long>(counts.unchanged),
                 static_cast<unsigned long long>(counts.removed));
  }
  return report.all_ok() ? 0 : kExitFailed;
}
