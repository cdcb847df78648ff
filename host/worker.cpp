#include "worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "kind.h"
#include "output.h"
#include "plugin.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "wire.h"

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
  // LOG_NDELAY: the syslog socket is opened now, before the sandbox forbids new sockets.
  openlog("daxi-extract", LOG_PID | LOG_NDELAY | (setup.quiet ? 0 : LOG_PERROR), LOG_USER);
  if (setup.sandbox && !enter_sandbox(setup.sandbox_policy, &error))
    return "cannot enter the sandbox (--no-sandbox runs without it): " + error;
  return "";
}

Reply call(const WorkerSetup& setup, GetMetaFunction get_meta, EntryWriter& writer,
           const std::string& path) {
  Entry entry;
  entry.path = path;
  Reply reply;
  {
    SyslogCapture capture(&entry.log);
    try {
      entry.result = get_meta(entry.attributes, path, setup.config);
      entry.has_result = true;
    } catch (const std::bad_alloc& e) {
      reply.reason = setup.max_memory_mb > 0 ? "memory budget exceeded" : "exception";
      entry.error =
          setup.max_memory_mb > 0
              ? "memory budget of " + std::to_string(setup.max_memory_mb) + " MiB exceeded"
              : e.what();
    } catch (const std::exception& e) {
      reply.reason = "exception";
      entry.error = e.what();
      if (entry.error.empty()) entry.error = "exception without a message";
    } catch (...) {
      reply.reason = "exception";
      entry.error = "unknown exception";
    }
  }
  reply.ok = entry.has_result && entry.result == 1;
  if (entry.has_result && !reply.ok) reply.reason = "result " + std::to_string(entry.result);
  reply.text = writer.format(entry, kind_of(path, setup.config));
  return reply;
}

}  // namespace

void run_worker(const WorkerSetup& setup, int request_fd, int reply_fd) {
  // A worker must not outlive the program, whatever the plug-in is busy with.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  isolate_standard_streams();

  GetMetaFunction get_meta = nullptr;
  const std::string failure = start(setup, &get_meta);
  if (!write_all(reply_fd, encode_message(failure)) || !failure.empty()) _exit(1);

  EntryWriter writer(setup.format);
  std::string payload;
  std::vector<std::string> paths;
  while (read_message(request_fd, &payload)) {
    paths.clear();
    if (!decode_batch(payload, &paths)) _exit(1);
    for (const std::string& path : paths) {
      if (!write_all(reply_fd, encode_reply(call(setup, get_meta, writer, path)))) _exit(1);
    }
  }
  // _exit: the plug-in's and the libraries' destructors have nothing to leave behind.
  _exit(0);
}

}  // namespace daxi::host
