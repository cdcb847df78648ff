// A stand-in plug-in for the host's tests: what it does is chosen by the file's name, so one run
// can mix files that succeed, fail, crash, hang and throw.
#include <json/value.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetMeta(Json::Value& out,
                                                              const std::string& path,
                                                              const Json::Value& config) {
  if (named(path, "abort")) abort();
  if (named(path, "segv")) raise(SIGSEGV);
  if (named(path, "exit")) _exit(3);
  if (named(path, "slow")) usleep(20000);
  if (named(path, "hang")) {
    for (;;) pause();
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
