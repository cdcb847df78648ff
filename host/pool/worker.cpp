#include "pool/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "common/json.h"
#include "isolation/sandbox.h"
#include "pool/kind.h"
#include "pool/plugin.h"
#include "pool/syslog_capture.h"
#include "pool/wire.h"

namespace daxi::host {
namespace {

// Keeps what the plug-in does with the standard streams away from the program's output and
// input: its stdout goes to stderr, its stdin reads nothing.
void isolate_standard_streams() {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Startup: the reason the worker cannot serve, or "" once it can.
std::string start(const WorkerSetup& setup, GetMetaFunction* get_meta) {
  if (setup.max_memory_mb > 0) {
    const rlim_t bytes = static_cast<rlim_t>(setup.max_memory_mb) << 20;
    const rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return "cannot set --max-memory";
  }
  std::string error;
  *get_meta = load_plugin(setup.plugin_path, &error);
  if (*get_meta == nullptr) return error;
  read_as_configured(setup.config);
  // Without libavformat from the program, a file that needs it goes back to be read by a worker
  // forked after the program loaded it, instead of this one loading it for itself. Not under
  // --max-memory: the program then loads it before any worker when a file always needs it, and
  // otherwise a worker loading it itself needs less room than one forked after the program did.
  if (setup.max_memory_mb == 0) defer_avformat();
  // LOG_NDELAY: the syslog socket is opened now, before the sandbox forbids new sockets.
  if (setup.syslog) openlog("daxi-extract", LOG_PID | LOG_NDELAY, LOG_USER);
  forward_to_system_log(setup.syslog);
  if (setup.sandbox && !enter_sandbox(setup.sandbox_policy, &error))
    return "cannot enter the sandbox (--no-sandbox runs without it): " + error;
  return "";
}

// The reason of a result other than 1, from errno as it was at the plug-in's first error line.
const char* failure_reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return reason::kNotFound;
    case EACCES:
    case EPERM:
      return reason::kUnreadable;
    case EFBIG:
    case E2BIG:
    case ETIME:
      return reason::kTooLarge;
    case ENOMEM:
      return reason::kMemory;
    default:
      return reason::kCorrupt;
  }
}

Task call(const WorkerSetup& setup, GetMetaFunction get_meta, const std::string& path) {
  Task task;
  Json::Value attributes;
  int log_errno = 0;
  {
    SyslogCapture capture(&task.log, &log_errno);
    try {
      // What an earlier call left in errno must not reach this one's error lines.
      errno = 0;
      task.result = get_meta(attributes, path, setup.config);
      task.called = true;
    } catch (const std::bad_alloc& e) {
      task.reason = reason::kMemory;
      task.error = setup.max_memory_mb > 0
                       ? "memory budget of " + std::to_string(setup.max_memory_mb) + " MiB exceeded"
                       : e.what();
    } catch (const std::exception& e) {
      task.reason = reason::kException;
      task.error = e.what();
      if (task.error.empty()) task.error = "exception without a message";
    } catch (...) {
      task.reason = reason::kException;
      task.error = "unknown exception";
    }
  }
  if (task.called && task.result != 1) task.reason = failure_reason(log_errno);
  // What an exception left behind was written all the same, and the daemon would have it.
  if (task.called || !attributes.isNull()) {
    task.attributes = attributes.isNull() ? "{}" : json_text(attributes);
  }
  return task;
}

}  // namespace

void run_worker(const WorkerSetup& setup, int request_fd, int reply_fd) {
  // A worker must not outlive the program, whatever the plug-in is busy with.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A Ctrl-C reaches the whole process group; the program decides what ends, and finishes the
  // files in the works.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  isolate_standard_streams();

  GetMetaFunction get_meta = nullptr;
  const std::string failure = start(setup, &get_meta);
  if (!write_all(reply_fd, encode_message(failure)) || !failure.empty()) _exit(1);

  std::string payload;
  std::vector<std::string> paths;
  while (read_message(request_fd, &payload)) {
    paths.clear();
    if (!decode_batch(payload, &paths)) _exit(1);
    for (const std::string& path : paths) {
      const Task task = call(setup, get_meta, path);
      if (!write_all(reply_fd, encode_reply(task, avformat_deferred()))) _exit(1);
    }
  }
  // _exit: the plug-in's and the libraries' destructors have nothing to leave behind.
  _exit(0);
}

}  // namespace daxi::host
