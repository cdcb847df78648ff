// The plug-in reports a failure only as a syslog line. The program defines syslog and
// __syslog_chk itself (exported, so they take the place of libc's for every library loaded) and
// keeps each line written while a capture is active; where else a line goes is a setting.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

// Whether every line also goes to libc's syslog (the caller opens it); not until set.
void forward_to_system_log(bool forward);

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
