#include "pool/syslog_capture.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace daxi::host {
namespace {

std::vector<std::string>* capture = nullptr;
int* capture_errno = nullptr;
bool to_system_log = false;

// The line as libc would write it; vsnprintf expands %m as syslog does.
std::string format_line(const char* format, va_list args) {
  char buffer[1024];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string line;
  if (n < 0) {
    line = format;
  } else if (static_cast<size_t>(n) < sizeof buffer) {
    line.assign(buffer, static_cast<size_t>(n));
  } else {
    line.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return line;
}

void forward(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

void log_line(int priority, const char* format, va_list args) {
  const int saved_errno = errno;
  const std::string line = format_line(format, args);
  if (capture != nullptr) {
    if (capture->empty()) *capture_errno = saved_errno;
    capture->push_back(line);
  }
  // %m is already expanded; a % left in the line must not be read as a format again.
  if (to_system_log) forward(priority, "%s", line.c_str());
  errno = saved_errno;
}

}  // namespace

SyslogCapture::SyslogCapture(std::vector<std::string>* lines, int* first_errno) {
  capture = lines;
  capture_errno = first_errno;
  *first_errno = 0;
}

void forward_to_system_log(bool forward) { to_system_log = forward; }

SyslogCapture::~SyslogCapture() {
  capture = nullptr;
  capture_errno = nullptr;
}

}  // namespace daxi::host

extern "C" {

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  daxi::host::log_line(priority, format, args);
  va_end(args);
}

// What a caller built with _FORTIFY_SOURCE calls instead of syslog.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  daxi::host::log_line(priority, format, args);
  va_end(args);
}

}  // extern "C"
