// The plug-in reports a failure only as a syslog line. The program defines syslog and
// __syslog_chk itself (exported, so they take the place of libc's for every library loaded) and
// keeps each line written while a capture is active; where else a line goes is a setting.
#pragma once

#include <string>
#include <vector>

namespace daxi::host {

// Where every line goes besides the capture: libc's syslog (the caller opens it) and a copy on
// stderr as "daxi-extract[PID]: LINE". Neither until set.
void set_syslog_forwarding(bool to_system_log, bool to_stderr);

// Keeps the lines written during its lifetime in *lines.
class SyslogCapture {
 public:
  explicit SyslogCapture(std::vector<std::string>* lines);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;
};

}  // namespace daxi::host
