// Runs each probe in a forked child, once sandboxed and once not, so a rule that refuses too much
// or too little shows up as a wrong errno.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A probe returns 0 when its call succeeded, else the errno it failed with.
using ProbeFn = int (*)(const fs::path& dir);

int result_of(int rc) { return rc < 0 ? errno : 0; }

int close_result(int fd) {
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::string in(const fs::path& dir, const char* name) { return (dir / name).string(); }

int open_new_for_write(const fs::path& dir) {
  return close_result(open(in(dir, "new").c_str(), O_WRONLY | O_CREAT, 0644));
}
int open_read_write(const fs::path& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDWR));
}
int open_read_only_create(const fs::path& dir) {
  return close_result(open(in(dir, "new").c_str(), O_RDONLY | O_CREAT, 0644));
}
int open_read_only_truncate(const fs::path& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDONLY | O_TRUNC));
}
int open_read_only_append(const fs::path& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDONLY | O_APPEND));
}
int fopen_for_append(const fs::path& dir) {
  FILE* f = fopen(in(dir, "existing").c_str(), "a");
  if (f == nullptr) return errno;
  fclose(f);
  return 0;
}
int creat_file(const fs::path& dir) { return close_result(creat(in(dir, "new").c_str(), 0644)); }
int open_read_only(const fs::path& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDONLY | O_CLOEXEC));
}
int list_directory(const fs::path& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno;
  closedir(d);
  return 0;
}
int unlink_file(const fs::path& dir) { return result_of(unlink(in(dir, "existing").c_str())); }
int rename_file(const fs::path& dir) {
  return result_of(rename(in(dir, "existing").c_str(), in(dir, "renamed").c_str()));
}
int make_directory(const fs::path& dir) { return result_of(mkdir(in(dir, "sub").c_str(), 0755)); }
int make_symlink(const fs::path& dir) {
  return result_of(symlink("existing", in(dir, "link").c_str()));
}
int change_mode(const fs::path& dir) { return result_of(chmod(in(dir, "existing").c_str(), 0600)); }
int truncate_file(const fs::path& dir) {
  return result_of(truncate(in(dir, "existing").c_str(), 0));
}

int open_socket(const fs::path&) { return close_result(socket(AF_UNIX, SOCK_STREAM, 0)); }
int open_socket_pair(const fs::path&) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return errno;
  close(fds[0]);
  close(fds[1]);
  return 0;
}

int fork_child(const fs::path&) {
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return 0;
}
// posix_spawn is how system() and popen() start a program.
int spawn_program(const fs::path&) {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
  if (rc != 0) return rc;
  waitpid(pid, nullptr, 0);
  return 0;
}
// A program that does not exist: allowed, the kernel answers ENOENT; refused, the filter EPERM.
int exec_program(const fs::path& dir) {
  std::string path = in(dir, "no-such-program");
  char* argv[] = {path.data(), nullptr};
  execve(path.c_str(), argv, environ);
  return errno;
}
int start_thread(const fs::path&) {
  std::thread t([] {});
  t.join();
  return 0;
}

// Signal 0 only asks whether the process could be signalled.
int signal_parent(const fs::path&) { return result_of(kill(getppid(), 0)); }
int signal_process_group(const fs::path&) { return result_of(kill(0, 0)); }
int signal_self(const fs::path&) { return result_of(kill(getpid(), 0)); }
int raise_handled_signal(const fs::path&) {
  signal(SIGUSR1, SIG_IGN);
  return result_of(raise(SIGUSR1));
}

struct Probe {
  const char* name;
  ProbeFn run;
  int unconfined;  // expected without the sandbox
  int confined;    // expected inside it
};

const Probe kProbes[] = {
    {"open_new_for_write", open_new_for_write, 0, EPERM},
    {"open_read_write", open_read_write, 0, EPERM},
    {"open_read_only_create", open_read_only_create, 0, EPERM},
    {"open_read_only_truncate", open_read_only_truncate, 0, EPERM},
    {"open_read_only_append", open_read_only_append, 0, EPERM},
    {"fopen_for_append", fopen_for_append, 0, EPERM},
    {"creat_file", creat_file, 0, EPERM},
    {"open_read_only", open_read_only, 0, 0},
    {"list_directory", list_directory, 0, 0},
    {"unlink_file", unlink_file, 0, EPERM},
    {"rename_file", rename_file, 0, EPERM},
    {"make_directory", make_directory, 0, EPERM},
    {"make_symlink", make_symlink, 0, EPERM},
    {"change_mode", change_mode, 0, EPERM},
    {"truncate_file", truncate_file, 0, EPERM},
    {"open_socket", open_socket, 0, EPERM},
    {"open_socket_pair", open_socket_pair, 0, EPERM},
    {"fork_child", fork_child, 0, EPERM},
    {"spawn_program", spawn_program, 0, EPERM},
    {"exec_program", exec_program, ENOENT, EPERM},
    {"start_thread", start_thread, 0, 0},
    {"signal_parent", signal_parent, 0, EPERM},
    {"signal_process_group", signal_process_group, 0, EPERM},
    {"signal_self", signal_self, 0, 0},
    {"raise_handled_signal", raise_handled_signal, 0, 0},
};

void PrintTo(const Probe& probe, std::ostream* os) { *os << probe.name; }

// Codes the child uses for its own failures, above any errno.
constexpr int kSandboxFailed = 1000;
constexpr int kChildLost = 1001;
constexpr int kProbeThrew = 1002;

class SandboxTest : public testing::TestWithParam<Probe> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/daxi-sandbox-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FILE* f = fopen((dir_ / "existing").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("content\n", f);
    fclose(f);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the probe in a child and returns what it reported.
  int run_in_child(bool sandboxed) {
    int fds[2];
    if (pipe(fds) != 0) return kChildLost;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int result = kSandboxFailed;
      std::string error;
      // The child must never return into the test runner, whatever the probe throws.
      try {
        if (!sandboxed || daxi::host::enter_sandbox(&error)) result = GetParam().run(dir_);
      } catch (...) {
        result = kProbeThrew;
      }
      if (write(fds[1], &result, sizeof result) != sizeof result) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    int result = kChildLost;
    if (pid < 0 || read(fds[0], &result, sizeof result) != sizeof result) result = kChildLost;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return result;
  }

  fs::path dir_;
};

TEST_P(SandboxTest, RefusesOnlyWhatItShould) {
  const Probe& probe = GetParam();
  EXPECT_EQ(run_in_child(false), probe.unconfined) << "without the sandbox";
  // The unconfined run may have changed the directory; start the confined one afresh.
  TearDown();
  SetUp();
  EXPECT_EQ(run_in_child(true), probe.confined) << "inside the sandbox";
}

INSTANTIATE_TEST_SUITE_P(Probes, SandboxTest, testing::ValuesIn(kProbes),
                         [](const testing::TestParamInfo<Probe>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
