#include "probes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace daxi::sandbox_probes {
namespace {

int result_of(int rc) { return rc < 0 ? errno : 0; }

int close_result(int fd) {
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::string in(const std::string& dir, const char* name) { return dir + "/" + name; }

int open_new_for_write(const std::string& dir) {
  return close_result(open(in(dir, "new").c_str(), O_WRONLY | O_CREAT, 0644));
}
int open_read_write(const std::string& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDWR));
}
int open_read_only_create(const std::string& dir) {
  return close_result(open(in(dir, "new").c_str(), O_RDONLY | O_CREAT, 0644));
}
int open_read_only_truncate(const std::string& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDONLY | O_TRUNC));
}
int open_read_only_append(const std::string& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDONLY | O_APPEND));
}
int fopen_for_append(const std::string& dir) {
  FILE* f = fopen(in(dir, "existing").c_str(), "a");
  if (f == nullptr) return errno;
  fclose(f);
  return 0;
}
int creat_file(const std::string& dir) { return close_result(creat(in(dir, "new").c_str(), 0644)); }
int open_read_only(const std::string& dir) {
  return close_result(open(in(dir, "existing").c_str(), O_RDONLY | O_CLOEXEC));
}
int list_directory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno;
  closedir(d);
  return 0;
}
int unlink_file(const std::string& dir) { return result_of(unlink(in(dir, "existing").c_str())); }
int rename_file(const std::string& dir) {
  return result_of(rename(in(dir, "existing").c_str(), in(dir, "renamed").c_str()));
}
int make_directory(const std::string& dir) {
  return result_of(mkdir(in(dir, "sub").c_str(), 0755));
}
int make_symlink(const std::string& dir) {
  return result_of(symlink("existing", in(dir, "link").c_str()));
}
int change_mode(const std::string& dir) {
  return result_of(chmod(in(dir, "existing").c_str(), 0600));
}
int truncate_file(const std::string& dir) {
  return result_of(truncate(in(dir, "existing").c_str(), 0));
}

int open_socket(const std::string&) { return close_result(socket(AF_UNIX, SOCK_STREAM, 0)); }
int open_socket_pair(const std::string&) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return errno;
  close(fds[0]);
  close(fds[1]);
  return 0;
}

int fork_child(const std::string&) {
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return 0;
}
// posix_spawn is how system() and popen() start a program.
int spawn_program(const std::string&) {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
  if (rc != 0) return rc;
  waitpid(pid, nullptr, 0);
  return 0;
}
// A program that does not exist: allowed, the kernel answers ENOENT; refused, the filter EPERM.
int exec_program(const std::string& dir) {
  std::string path = in(dir, "no-such-program");
  char* argv[] = {path.data(), nullptr};
  execve(path.c_str(), argv, environ);
  return errno;
}
int start_thread(const std::string&) {
  std::thread t([] {});
  t.join();
  return 0;
}

// No terminal is needed: the filter answers before the kernel looks at the descriptor.
int type_into_terminal(const std::string&) { return result_of(ioctl(-1, TIOCSTI, "x")); }
int type_into_terminal_high_bits(const std::string&) {
  return result_of(ioctl(-1, TIOCSTI | (1ul << 32), "x"));
}

// Signal 0 only asks whether the process could be signalled.
int signal_parent(const std::string&) { return result_of(kill(getppid(), 0)); }
int signal_process_group(const std::string&) { return result_of(kill(0, 0)); }
int signal_self(const std::string&) { return result_of(kill(getpid(), 0)); }
int raise_handled_signal(const std::string&) {
  signal(SIGUSR1, SIG_IGN);
  return result_of(raise(SIGUSR1));
}

}  // namespace

const std::vector<Probe> kProbes = {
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
    {"type_into_terminal", type_into_terminal, EBADF, EPERM},
    {"type_into_terminal_high_bits", type_into_terminal_high_bits, EBADF, EPERM},
    {"signal_parent", signal_parent, 0, EPERM},
    {"signal_process_group", signal_process_group, 0, EPERM},
    {"signal_self", signal_self, 0, 0},
    {"raise_handled_signal", raise_handled_signal, 0, 0},
};

bool prepare(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0) return false;
  FILE* f = fopen(in(dir, "existing").c_str(), "w");
  if (f == nullptr) return false;
  const bool written = fputs("content\n", f) >= 0;
  return fclose(f) == 0 && written;
}

std::string outcome(int error) {
  if (error == 0) return "ok";
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

}  // namespace daxi::sandbox_probes
