// A stand-in plug-in for the host's tests: what it does is chosen by the file's name, so one run
// can mix files that succeed, fail, crash, hang and throw.
#include <fcntl.h>
#include <json/value.h>
#include <link.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daxi_media_index.h"

namespace {

bool named(const std::string& path, const char* word) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.find(word) != std::string::npos;
}

// Whether libavformat is loaded in this process.
bool avformat_loaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return std::string(info->dlpi_name).find("/libavformat.so") != std::string::npos ? 1
                                                                                                : 0;
             },
             nullptr) != 0;
}

// Reads the file with the media library the program has loaded (its symbol is found there), as
// the real plug-in does, and says so in the log each time.
void read_media(const std::string& path, Json::Value& out) {
  syslog(LOG_INFO, "test-plugin: reading %s", path.c_str());
  auto info = std::make_unique<__tag_DAXI_MEDIA_INFO>();
  if (DAXIIDX_GetMediaInfo(path.c_str(), info.get()) != 0) {
    syslog(LOG_ERR, "test-plugin: the media library cannot read %s [%m]", path.c_str());
    out["media"] = Json::Value(false);
    return;
  }
  out["media"] = Json::Value(true);
  out["seconds"] = Json::Value(std::round(info->fDuration * 10) / 10);
  out["sample_rate"] = Json::Value(info->nSampleRate);
}

// Waits until the program has read everything this worker wrote and waits for more: its
// pipes hold nothing, and it sleeps.
void wait_until_all_read(pid_t program) {
  const std::string stat_path = "/proc/" + std::to_string(program) + "/stat";
  for (int tries = 0; tries < 10000; ++tries) {
    bool all_read = true;
    for (int fd = 3; fd < 256; ++fd) {
      struct stat st;
      const int flags = fcntl(fd, F_GETFL);
      int unread = 0;
      if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && fstat(fd, &st) == 0 &&
          S_ISFIFO(st.st_mode) && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
        all_read = false;
      }
    }
    std::ifstream stat_file(stat_path);
    std::string line;
    std::getline(stat_file, line);
    const size_t end_of_name = line.rfind(')');
    if (all_read && end_of_name != std::string::npos && line.compare(end_of_name, 4, ") S ") == 0)
      return;
    usleep(1000);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetMeta(Json::Value& out,
                                                              const std::string& path,
                                                              const Json::Value& config) {
  if (named(path, "media")) read_media(path, out);
  if (named(path, "crash-with-avformat") && avformat_loaded()) raise(SIGSEGV);
  if (named(path, "abort")) abort();
  if (named(path, "segv")) raise(SIGSEGV);
  if (named(path, "exit")) _exit(3);
  if (named(path, "slow")) usleep(20000);
  if (named(path, "hang")) {
    for (;;) pause();
  }
  // Answered at once, while the program is stopped until past a timeout of 1 s: when it reads
  // again, the answer, larger than a pipe holds, is waiting in part in the worker's pipe. Only
  // without the sandbox, which allows signals to the worker itself alone.
  if (named(path, "unread")) {
    const pid_t program = getppid();
    wait_until_all_read(program);
    kill(program, SIGSTOP);
    std::thread([program] {
      sleep(2);
      kill(program, SIGCONT);
    }).detach();
    out["padding"] = Json::Value(std::string(size_t{1} << 20, 'x'));
  }
  if (named(path, "throw-int")) throw 42;
  if (named(path, "throw")) {
    out["DAXIMDTitle"] = Json::Value("written before the throw");
    throw std::runtime_error("cannot parse " + path);
  }
  // errno left behind by one call, and a line that tells whether the next call saw it.
  if (named(path, "stale")) errno = EFAULT;
  if (named(path, "report")) {
    if (errno != 0) {
      syslog(LOG_ERR, "test-plugin: report %s [%m]", path.c_str());
    } else {
      syslog(LOG_ERR, "test-plugin: report %s", path.c_str());
    }
  }
  if (named(path, "alloc")) {
    std::vector<char> huge(size_t{8} << 30);
    out["size"] = Json::Value(static_cast<Json::UInt64>(huge.size()));
  }
  if (named(path, "fail")) {
    out["DAXIMDTitle"] = Json::Value("");
    errno = ENOENT;
    syslog(LOG_ERR, "test-plugin: no kind for %s [%m]", path.c_str());
    return 0;
  }
  if (named(path, "badutf8")) {
    out["DAXIMDComment"] = Json::Value("caf\xE9 \xFF\xFE");
    out["bad\xC3key"] = Json::Value(1);
  }
  if (named(path, "write")) {
    FILE* file = std::fopen((path + ".written").c_str(), "w");
    out["wrote"] = Json::Value(file != nullptr);
    if (file != nullptr) std::fclose(file);
  }
  if (named(path, "read")) {
    // As a reader would: a file it cannot open fails, with the reason.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      syslog(LOG_ERR, "test-plugin: cannot open %s [%m]", path.c_str());
      return 0;
    }
    std::fclose(file);
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    syslog(LOG_ERR, "test-plugin: cannot stat %s", path.c_str());
    return 0;
  }
  out["DAXIMDTitle"] = Json::Value(path.substr(path.find_last_of('/') + 1));
  out["size"] = Json::Value(static_cast<Json::Int64>(st.st_size));
  out["pid"] = Json::Value(static_cast<int>(getpid()));
  if (named(path, "loaded")) out["avformat"] = Json::Value(avformat_loaded());
  out["config"] = config;
  return 1;
}
