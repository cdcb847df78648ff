// The plug-in reports a failure only as a syslog line. The program defines syslog and
// __syslog_chk itself (exported, so they take the place of libc's for every library loaded), keeps
// each line written while a capture is active and passes every line on to libc's syslog.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

// Keeps the lines written during its lifetime in *lines, and errno as it was when the first one
// was written in *first_errno (0 when none was).
class SyslogCapture {
 public:
  SyslogCapture(std::vector<std::string>* lines, int* first_errno);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;
};

}  // namespace daxi::host
