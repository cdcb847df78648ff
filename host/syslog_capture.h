// The plug-in reports a failure only as a syslog line. The program defines syslog and
// __syslog_chk itself (exported, so they take the place of libc's for every library loaded), keeps
// each line written while a capture is active and passes every line on to libc's syslog.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

// Keeps the lines written during its lifetime in *lines.
class SyslogCapture {
 public:
  explicit SyslogCapture(std::vector<std::string>* lines);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;
};

}  // namespace daxi::host
