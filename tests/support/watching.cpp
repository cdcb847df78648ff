/*
 * Starts a program in the background with its output going to files, then follows it by polling
 * those files and the process. The pid is the state the methods share: positive while a child is
 * left to reap, and -1 once its status was collected, so that no later call signals a number the
 * system may have reused.
 */
#include "watching.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "run_program.h"

bool eventually(const std::function<bool()>& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline catches a condition met during the final sleep, and gives
  // even a zero timeout one try.
  return condition();
}

Watching::Watching(const std::string& program, const std::string& plugin, const TempDir& dir,
                   const std::vector<std::string>& args, const std::vector<std::string>& prefix,
                   const std::string& db)
    : db_(db.empty() ? dir.file("index.db") : db),
      out_(dir.file("out.jsonl")),
      err_(dir.file("err.txt")) {
  // The prefix comes first, so when given, its first word is the program started.
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {program, "--plugin", plugin, "--index", db_, "--watch", "--print",
                           "--priority", "normal"});
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = start_program(argv, out_, err_);
}

Watching::~Watching() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait needs no time limit; it also reaps the child.
    waitpid(pid_, nullptr, 0);
  }
}

bool Watching::ready() const {
  return eventually([&] { return err().find("watching ") != std::string::npos; });
}

int Watching::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  // One that does not end in time is left to the destructor to kill.
  if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Watching::ended(double seconds) {
  if (pid_ <= 0) return -1;
  int status = 0;
  // A timeout keeps the pid, so stop or the destructor can still act on the process.
  if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds)) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Watching::reads_of(const std::string& path) const {
  int count = 0;
  for (const Json::Value& line : parse_lines(out())) {
    count += line["path"].asString() == path ? 1 : 0;
  }
  return count;
}
