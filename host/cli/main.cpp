// daxi-extract: the plug-in's attributes for every file named on the command line or read from
// standard input, as JSON Lines in input order, or kept in an index that a watch keeps current.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "cli/about.h"
#include "cli/options.h"
#include "cli/setup.h"
#include "common/paths.h"
#include "common/producer.h"
#include "common/stop_signals.h"
#include "index/index.h"
#include "isolation/sandbox.h"
#include "output/output.h"
#include "pool/run.h"
#include "pool/scheduler.h"
#include "pool/worker.h"
#include "serve/serve.h"
#include "watch/watch.h"

using namespace daxi::host;

namespace {

const int kExitFailed = 1;
const int kExitUsage = 2;
// A failure that may pass by itself (a full disk, another writer): the service tries again later,
// as it does not for a usage or configuration error. sysexits.h's EX_TEMPFAIL.
const int kExitTransient = 75;
// More workers than this per core only add start-up and contention.
const unsigned kMaxJobsPerCore = 4;

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t rescan_requested = 0;

void on_stop(int) { stop_requested = 1; }
void on_rescan(int) { rescan_requested = 1; }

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

// A closed pipe on standard output ends the program as it ends other filters.
[[noreturn]] void end_by_sigpipe() {
  std::fflush(stderr);
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(kExitFailed);
}

// SIGTERM and SIGINT stop a run that keeps an index after the files in the works; SIGHUP asks a
// watch to scan again. No SA_RESTART: a wait must end at once.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = on_rescan;
  sigaction(SIGHUP, &action, nullptr);
}

// The idle classes: the program and its workers get the CPU and the disk only when nothing else
// wants them, so that serving files comes first.
void lower_priority() {
  setpriority(PRIO_PROCESS, 0, 19);
  const sched_param idle{};
  sched_setscheduler(0, SCHED_IDLE, &idle);
  const int kIoprioWhoProcess = 1;
  const int kIoprioClassIdle = 3;
  const int kIoprioClassShift = 13;
  syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

// Runs `work` with the stop signals let through, while a watch otherwise holds them back.
template <class Work>
void with_signals(Work work) {
  const sigset_t set = stop_signals();
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &set, &before);
  work();
  sigprocmask(SIG_SETMASK, &before, nullptr);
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
  const unsigned columns = terminal_columns(STDOUT_FILENO);
  const TaskWriter writer(options.format, columns);
  try {
    Index index(options.index, Index::Mode::kRead);
    index.set_query_seconds(options.query_seconds);
    if (options.format == OutputFormat::kTable) write_output(table_header(columns));
    index.search(query, [&](Task& task) { write_output(writer.format(task)); });
  } catch (const OutputClosed&) {
    end_by_sigpipe();
  } catch (const std::runtime_error& e) {
    return load_error(e.what());
  }
  if (std::fflush(stdout) != 0) {
    if (errno == EPIPE) end_by_sigpipe();
    return kExitFailed;
  }
  return 0;
}

int show_status(const Options& options) {
  try {
    write_output(index_status(options.index));
  } catch (const OutputClosed&) {
    end_by_sigpipe();
  } catch (const std::runtime_error& e) {
    return load_error(e.what());
  }
  return std::fflush(stdout) == 0 ? 0 : kExitFailed;
}

// Whether the path would be indexed, and the rule or marker file that decides it.
int explain(const Options& options) {
  const std::string path = index_path(options.explain);
  std::vector<std::string> roots;
  for (const std::string& root : options.paths) roots.push_back(index_path(root));
  for (const std::string& root : options.read_roots) roots.push_back(index_path(root));
  const PathRules rules = path_rules(options);
  ListedPaths listed(rules, roots);
  struct stat st;
  const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const Verdict verdict = listed.decide(path, folder);
  const std::string root = listed.root_of(path);
  std::string text = path + ": ";
  // The walk follows no link out of the roots; what lies behind one is not indexed.
  const std::string real = real_path(path);
  const std::string real_root = real_path(root);
  const bool linked_out =
      !verdict.excluded && !real.empty() && !real_root.empty() && !is_below(real, real_root);
  if (linked_out) {
    text += "left out, reached through a link to a folder outside the roots (it is " + real +
            "; give that folder as a PATH to index it)";
  } else if (verdict.excluded) {
    text += "left out by '" + verdict.pattern + "' (" + verdict.origin + ")";
    if (verdict.where != path) text += ", on " + verdict.where;
  } else if (!verdict.pattern.empty()) {
    text += "indexed, kept by '" + verdict.pattern + "' (" + verdict.origin + ")";
  } else {
    text += "indexed, no rule matches it";
  }
  text += "\n  matched below " + root + "\n";
  try {
    if (!options.index.empty()) text += index_row_state(options.index, path);
    write_output(text);
  } catch (const OutputClosed&) {
    end_by_sigpipe();
  } catch (const std::runtime_error& e) {
    return load_error(e.what());
  }
  if (std::fflush(stdout) != 0) return kExitFailed;
  return verdict.excluded || linked_out ? kExitFailed : 0;
}

// Starts the search service, saying where it answers and whether other machines reach it.
std::unique_ptr<Service> start_service(const Options& options) {
  std::unique_ptr<Service> service = open_service(options.index, options.serve_settings);
  const std::string& address = options.serve_settings.address;
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  const std::string url = "http://" + host + ":" + std::to_string(service->port()) + "/";
  if (reachable_from_network(address)) {
    std::fprintf(stderr,
                 "daxi-extract: warning: --serve %s is reachable from the network: anyone who "
                 "can reach this machine can search the index\n",
                 url.c_str());
  }
  service->start();
  // Once it answers: a client that reads this line may connect at once.
  std::fprintf(stderr, "daxi-extract: serving %s at %s\n", options.index.c_str(), url.c_str());
  return service;
}

// Answers until SIGTERM or SIGINT; SIGHUP changes nothing. Once it answers, a byte goes to
// ready_fd if one is given.
int serve_index(const Options& options, int ready_fd = -1) {
  sigset_t signals = stop_signals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::unique_ptr<Service> service;
  try {
    service = start_service(options);
  } catch (const std::runtime_error& e) {
    return load_error(e.what());
  }
  if (ready_fd >= 0) {
    const char ready = 1;
    while (write(ready_fd, &ready, 1) < 0 && errno == EINTR) {
    }
    close(ready_fd);
  }
  int signal_number = 0;
  do {
    sigwait(&signals, &signal_number);
  } while (signal_number == SIGHUP);
  service->stop();
  return 0;
}

bool read_byte(int fd) {
  char byte = 0;
  ssize_t got;
  while ((got = read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
}

// The search service beside a watch runs in a process of its own, forked before the index is
// opened: the watch forks workers, which would find a lock that one of the service's threads
// held at that moment held for ever, and SQLite's connections must not cross a fork.
class ServiceProcess {
 public:
  explicit ServiceProcess(const Options& options) {
    int go[2];
    int ready[2];
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      sigset_t signals = stop_signals();
      sigprocmask(SIG_BLOCK, &signals, nullptr);
      // Ends with the watch, however the watch ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(go[1]);
      close(ready[0]);
      // Begins once the index is there; nothing comes if the watch could not open it.
      const bool begin = getppid() == parent && read_byte(go[0]);
      _exit(begin ? serve_index(options, ready[1]) : 0);
    }
    close(go[0]);
    close(ready[1]);
    go_fd_ = go[1];
    ready_fd_ = ready[0];
  }

  ~ServiceProcess() {
    close_fds();
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Has it open the index and answer; false, once it has said why, if it cannot.
  bool begin() {
    const char go = 1;
    while (write(go_fd_, &go, 1) < 0 && errno == EINTR) {
    }
    const bool answering = read_byte(ready_fd_);
    // Closed before any worker is forked.
    close_fds();
    return answering;
  }

 private:
  void close_fds() {
    if (go_fd_ >= 0) close(go_fd_);
    if (ready_fd_ >= 0) close(ready_fd_);
    go_fd_ = -1;
    ready_fd_ = -1;
  }

  pid_t pid_ = -1;
  int go_fd_ = -1;
  int ready_fd_ = -1;
};

void watch(const std::vector<WatchedRoot>& roots, const Options& options, Index& index, Run& run,
           const PathRules& rules) {
  WatchSettings settings;
  settings.rules = &rules;
  settings.settle_seconds = options.settle_seconds;
  settings.rescan_seconds = options.rescan_seconds;
  settings.index_file = index.real_file();
  WatchActions actions;
  actions.read = [&](const std::vector<std::string>& paths) {
    with_signals([&] { run.read(paths); });
  };
  actions.scan = [&](const std::vector<std::string>& folders) {
    with_signals([&] { run.scan(folders); });
  };
  actions.remove = [&](const std::string& path) { index.remove_tree(path); };
  actions.move = [&](const std::string& from, const std::string& to) { index.move_tree(from, to); };
  actions.say = [&](const std::string& line) { run.say(line); };
  actions.roots_changed = [&] { run.restart_workers(); };
  actions.forget = [&](const std::string& path, const std::vector<std::string>& now) {
    index.remove_outside(path, now);
  };
  // Writing on into a deleted file would lose every change, and let a second writer in.
  actions.index_replaced = [&](std::string* real_file) {
    if (!index.replaced()) return IndexState::kSame;
    const std::filesystem::path folder = std::filesystem::path(options.index).parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error)) {
      return IndexState::kFolderMissing;
    }
    run.say(options.index + ": the index file was deleted or replaced; opening the one there " +
            "now (or a new one) and scanning the roots");
    index.reopen();
    *real_file = index.real_file();
    return IndexState::kReopened;
  };
  Watcher watcher(roots, settings, actions);
  // Watched before the first scan, so that nothing done during the scan goes unseen.
  watcher.watch_roots();
  std::vector<std::string> paths;
  for (const WatchedRoot& root : roots) paths.push_back(root.path);
  run.scan(paths);
  if (!options.quiet) {
    run.say("watching " + std::to_string(watcher.watched_folders()) + " folders");
  }
  watcher.run(&stop_requested, &rescan_requested);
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
  if (options.version || options.list_attributes) {
    std::fputs((options.version ? version_text(options.plugin) : attribute_reference()).c_str(),
               stdout);
    return 0;
  }
  // A closed pipe shows as a failed write, and so does a worker that went away.
  signal(SIGPIPE, SIG_IGN);
  static char output_buffer[1 << 16];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  if (options.search) return search_index(options);
  if (options.status) return show_status(options);
  if (!options.explain.empty()) return explain(options);
  if (options.serve && !options.watch) return serve_index(options);

  WorkerSetup setup;
  if (!make_worker_setup(options, &setup, &error)) return load_error(error);
  const std::string sandbox_gap = options.sandbox ? sandbox_warning(setup.sandbox_policy) : "";
  if (!sandbox_gap.empty() && !options.quiet) {
    std::fprintf(stderr, "daxi-extract: warning: %s\n", sandbox_gap.c_str());
  }
  const unsigned max_jobs = kMaxJobsPerCore * available_cores();
  if (options.jobs > max_jobs) {
    std::fprintf(stderr, "daxi-extract: -j %u: using %u workers, %u per core\n", options.jobs,
                 max_jobs, kMaxJobsPerCore);
    options.jobs = max_jobs;
  }
  if (options.low_priority) lower_priority();

  std::unique_ptr<ServiceProcess> service;
  if (options.serve) {
    try {
      service = std::make_unique<ServiceProcess>(options);
    } catch (const std::runtime_error& e) {
      return load_error(e.what());
    }
  }
  std::unique_ptr<Index> index;
  std::vector<WatchedRoot> roots;
  if (!options.index.empty()) {
    // A write past a file-size limit fails with EFBIG, reported, instead of killing the run.
    signal(SIGXFSZ, SIG_IGN);
    // Rows are kept under the roots' real paths, however a root is spelled.
    for (std::string& root : options.paths) {
      roots.push_back(WatchedRoot{root, root_path(root)});
      root = roots.back().path;
    }
    try {
      index = std::make_unique<Index>(options.index, Index::Mode::kWrite);
      index->set_producer(current_producer(setup.plugin_path, json_text(setup.config)));
      index->set_reindex(options.reindex);
      // Changed rules re-check every row, as any run does, and read no unchanged file again.
      const std::string rules = path_rules(options).fingerprint();
      const std::string before = index->swap_rules(rules);
      index->note_writer(options.watch);
      if (!before.empty() && before != rules && !options.quiet) {
        std::fprintf(stderr,
                     "daxi-extract: the rules changed since the index was last written: the rows "
                     "they now leave out are removed, the files they now let in are read\n");
      }
    } catch (const IndexError& e) {
      std::fprintf(stderr, "daxi-extract: %s\n", e.what());
      return e.transient ? kExitTransient : kExitUsage;
    }
    catch_stop_signals();
  }
  // Beside the watch, on connections of its own that only read.
  if (service != nullptr && !service->begin()) return kExitUsage;

  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(run_settings(options), setup, index.get(), &stop_requested);
    if (options.watch) {
      const PathRules rules = path_rules(options);
      watch(roots, options, *index, *run, rules);
    } else if (options.read_stdin) {
      run->stream(STDIN_FILENO);
    } else {
      run->scan(options.paths);
    }
  } catch (const OutputClosed&) {
    if (run != nullptr) run->finish(true);
    end_by_sigpipe();
  } catch (const std::runtime_error& e) {
    // Worker, index and input failures alike; what the index committed stays.
    if (run != nullptr) run->finish(true);
    std::fprintf(stderr, "daxi-extract: %s\n", e.what());
    const auto* index_error = dynamic_cast<const IndexError*>(&e);
    if (index_error != nullptr && index_error->transient) return kExitTransient;
    const bool cannot_go_on =
        dynamic_cast<const WorkerStartError*>(&e) != nullptr || index_error != nullptr;
    return cannot_go_on ? kExitUsage : kExitFailed;
  }
  if (std::fflush(stdout) != 0) {
    run->finish(true);
    if (errno == EPIPE) end_by_sigpipe();
    std::fprintf(stderr, "daxi-extract: cannot write standard output: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  run->finish(options.quiet);
  if (run->stopped()) {
    if (options.watch) return 0;
    std::fprintf(stderr,
                 "daxi-extract: stopped; the index keeps every file read, and a run again goes "
                 "on from there\n");
    return kExitFailed;
  }
  return run->all_ok() ? 0 : kExitFailed;
}
