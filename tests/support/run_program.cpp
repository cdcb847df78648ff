/*
 * Runs other programs for the tests and decodes what they print. One function waits for the
 * program to end and collects its output, another returns a pid at once and leaves the waiting to
 * the caller, and a third hands a command line to the system shell, where outside text must be
 * quoted first. A program that cannot be spawned or forked, or a line that is not JSON, fails the
 * current test rather than throwing.
 */
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "test_files.h"

extern char** environ;

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
  // Files rather than pipes: a child that writes a lot cannot block on a full pipe while the
  // parent waits for it to exit.
  TempDir io;
  const std::string in_path = io.write("stdin", input);
  const std::string out_path = io.path() + "/stdout";
  const std::string err_path = io.path() + "/stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  // These pointers borrow from the arguments, which must stay unchanged until the spawn; the null
  // at the end marks where the list stops.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  RunResult result;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

pid_t start_program(const std::vector<std::string>& argv, const std::string& out,
                    const std::string& err) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  const char* out_path = out.empty() ? "/dev/null" : out.c_str();
  const char* err_path = err.empty() ? "/dev/null" : err.c_str();
  // Forked rather than spawned: a program that cannot be run still gives a pid to wait for (its
  // status 127), never one that a caller's kill() would take for every process.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    // Returns only on failure; _exit then ends the child without running the exit handlers or
    // flushing the buffers copied from the test process.
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  if (pid < 0) ADD_FAILURE() << "cannot fork for " << argv[0] << ": " << std::strerror(errno);
  return pid;
}

std::vector<Json::Value> parse_lines(const std::string& out) {
  std::vector<Json::Value> values;
  Json::CharReaderBuilder builder;
  // Makes text after the value an error, so a line holding two values is refused.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value value;
    std::string error;
    if (!reader->parse(line.data(), line.data() + line.size(), &value, &error)) {
      ADD_FAILURE() << "not JSON: " << line << "\n" << error;
    }
    // A line that failed to parse still adds a value, so indexes keep matching line numbers.
    values.push_back(value);
  }
  return values;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens them:
  // it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Collects six bits a digit and emits a byte once eight are held. TWE= gives M after W with 4 bits
// left, then a after E with 2 left; the = stops the loop and those 2 are dropped. Any other
// character outside the alphabet, a line break included, also ends the decoding there.
std::string base64_decode(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t digit = kDigits.find(c);
    if (digit == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}
