#include "probes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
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

// Timestamps: the kernel lets the owner set them to now.
int set_times(const std::string& dir) {
  return result_of(utimensat(AT_FDCWD, in(dir, "existing").c_str(), nullptr, 0));
}
int set_times_by_utimes(const std::string& dir) {
  return result_of(utimes(in(dir, "existing").c_str(), nullptr));
}
int set_times_by_futimesat(const std::string& dir) {
  return result_of(futimesat(AT_FDCWD, in(dir, "existing").c_str(), nullptr));
}
int set_times_of_descriptor(const std::string& dir) {
  const int fd = open(in(dir, "existing").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = result_of(futimens(fd, nullptr));
  close(fd);
  return result;
}

// While a second thread runs, the kernel refuses a new user namespace with EINVAL before it
// looks at privileges: the call is real, and nothing is created whoever runs the test.
int unshare_with_a_thread(int flags) {
  std::promise<void> done;
  std::thread other([&done] { done.get_future().wait(); });
  const int result = result_of(unshare(flags));
  done.set_value();
  other.join();
  return result;
}
int unshare_user_namespace(const std::string&) { return unshare_with_a_thread(CLONE_NEWUSER); }
int unshare_user_and_mount_namespaces(const std::string&) {
  return unshare_with_a_thread(CLONE_NEWUSER | CLONE_NEWNS);
}
// A file is no namespace: the kernel answers EINVAL.
int enter_namespace(const std::string& dir) {
  const int fd = open(in(dir, "existing").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = result_of(setns(fd, 0));
  close(fd);
  return result;
}
// The kernel refuses a user namespace that shares the file-system context (EINVAL), before any
// privilege check. A child that was created anyway leaves at once.
int clone_with_namespace(const std::string&) {
  const long pid = syscall(SYS_clone, CLONE_NEWUSER | CLONE_FS | SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) _exit(0);
  if (pid > 0) waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return pid < 0 ? errno : 0;
}
// A thread cannot have a user namespace of its own (EINVAL), so no thread is created.
int clone_thread_with_namespace(const std::string&) {
  const long flags =
      CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_NEWUSER;
  return result_of(static_cast<int>(syscall(SYS_clone, flags, 0, 0, 0, 0)));
}
int clone3_with_namespace(const std::string&) {
  clone_args args = {};
  args.flags = CLONE_NEWUSER | CLONE_FS;
  args.exit_signal = SIGCHLD;
  const long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) _exit(0);
  if (pid > 0) waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return pid < 0 ? errno : 0;
}

// Beside the probe's folder, outside the roots the sandbox is given.
int read_outside_roots(const std::string& dir) {
  return close_result(open((dir + "/../secret").c_str(), O_RDONLY | O_CLOEXEC));
}
int read_system_file(const std::string&) {
  return close_result(open("/etc/passwd", O_RDONLY | O_CLOEXEC));
}
int write_outside_roots(const std::string& dir) {
  return close_result(open((dir + "/../written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

// An empty file is no program: the kernel answers ENOEXEC.
int run_program_from_memory(const std::string&) {
  const int fd = memfd_create("probe", MFD_CLOEXEC);
  if (fd < 0) return errno;
  char arg0[] = "probe";
  char* argv[] = {arg0, nullptr};
  syscall(SYS_execveat, fd, "", argv, environ, AT_EMPTY_PATH);
  const int result = errno;
  close(fd);
  return result;
}
int exec_program_at(const std::string& dir) {
  std::string path = in(dir, "no-such-program");
  char* argv[] = {path.data(), nullptr};
  syscall(SYS_execveat, AT_FDCWD, path.c_str(), argv, environ, 0);
  return errno;
}

// The parent is not traced by this process: the kernel answers ESRCH.
int trace_parent(const std::string&) {
  errno = 0;
  ptrace(PTRACE_PEEKDATA, getppid(), nullptr, nullptr);
  return errno;
}
// Into its own memory, which the kernel allows whoever runs the test.
int write_process_memory(const std::string&) {
  char from = 'x';
  char to = 0;
  iovec local = {&from, 1};
  iovec remote = {&to, 1};
  return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == 1 ? 0 : errno;
}

// "ok" when any family and type gives a socket; else the one errno every attempt failed with,
// or EIO when they failed differently.
int open_socket_of_any_family(const std::string&) {
  int result = -1;
  for (int family = 1; family < AF_MAX; ++family) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, SOCK_SEQPACKET}) {
      const int fd = socket(family, type | SOCK_CLOEXEC, 0);
      if (fd >= 0) {
        close(fd);
        return 0;
      }
      result = result == -1 || result == errno ? errno : EIO;
    }
  }
  return result;
}

int set_up_io_uring(const std::string&) {
  io_uring_params params = {};
  return close_result(static_cast<int>(syscall(SYS_io_uring_setup, 1, &params)));
}
// A map of no type: the kernel answers EINVAL.
int create_bpf_map(const std::string&) {
  bpf_attr attr = {};
  return close_result(static_cast<int>(syscall(SYS_bpf, BPF_MAP_CREATE, &attr, sizeof attr)));
}
// Flags the kernel does not know: it answers EINVAL before looking at the event.
int open_perf_event(const std::string&) {
  perf_event_attr attr = {};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  return close_result(static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, ~0ul)));
}
int read_keyring(const std::string&) {
  const long id = syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
  return id < 0 ? errno : 0;
}
int add_key(const std::string&) {
  const long id = syscall(SYS_add_key, "user", "daxi-probe", "x", 1, KEY_SPEC_PROCESS_KEYRING);
  return id < 0 ? errno : 0;
}
// The kernel looks up a missing mount point (ENOENT) before it checks privileges.
int mount_file_system(const std::string& dir) {
  return result_of(mount("none", in(dir, "no-such-folder").c_str(), "tmpfs", 0, nullptr));
}
int change_root(const std::string& dir) {
  return result_of(chroot(in(dir, "no-such-folder").c_str()));
}
// Here the kernel checks privileges first: EPERM for a user, ENOENT for root.
int pivot_root_to(const std::string& dir) {
  const std::string missing = in(dir, "no-such-folder");
  return result_of(static_cast<int>(syscall(SYS_pivot_root, missing.c_str(), missing.c_str())));
}
int change_personality(const std::string&) {
  const int old = personality(0xffffffff);
  if (old < 0) return errno;
  if (personality(static_cast<unsigned long>(old) | ADDR_NO_RANDOMIZE) < 0) return errno;
  personality(static_cast<unsigned long>(old));
  return 0;
}
// The kernel never undoes it (EINVAL); the filter must not even ask.
int undo_no_new_privs(const std::string&) {
  return result_of(prctl(PR_SET_NO_NEW_PRIVS, 0, 0, 0, 0));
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
    {"set_times", set_times, 0, EPERM},
    {"set_times_by_utimes", set_times_by_utimes, 0, EPERM},
    {"set_times_by_futimesat", set_times_by_futimesat, 0, EPERM},
    {"set_times_of_descriptor", set_times_of_descriptor, 0, EPERM},
    {"unshare_user_namespace", unshare_user_namespace, EINVAL, EPERM},
    {"unshare_user_and_mount_namespaces", unshare_user_and_mount_namespaces, EINVAL, EPERM},
    {"enter_namespace", enter_namespace, EINVAL, EPERM},
    {"clone_with_namespace", clone_with_namespace, EINVAL, EPERM},
    {"clone_thread_with_namespace", clone_thread_with_namespace, EINVAL, EPERM},
    {"clone3_with_namespace", clone3_with_namespace, EINVAL, ENOSYS},
    {"read_outside_roots", read_outside_roots, 0, EACCES, true},
    {"read_system_file", read_system_file, 0, EACCES, true},
    {"write_outside_roots", write_outside_roots, 0, EPERM},
    {"run_program_from_memory", run_program_from_memory, ENOEXEC, EPERM},
    {"exec_program_at", exec_program_at, ENOENT, EPERM},
    {"trace_parent", trace_parent, ESRCH, EPERM},
    {"write_process_memory", write_process_memory, 0, EPERM},
    {"open_socket_of_any_family", open_socket_of_any_family, 0, EPERM},
    {"set_up_io_uring", set_up_io_uring, 0, ENOSYS},
    {"create_bpf_map", create_bpf_map, EINVAL, EPERM},
    {"open_perf_event", open_perf_event, EINVAL, EPERM},
    {"read_keyring", read_keyring, 0, EPERM},
    {"add_key", add_key, 0, EPERM},
    {"mount_file_system", mount_file_system, ENOENT, EPERM},
    {"change_root", change_root, ENOENT, EPERM},
    {"pivot_root", pivot_root_to, geteuid() == 0 ? ENOENT : EPERM, EPERM},
    {"change_personality", change_personality, 0, EPERM},
    {"undo_no_new_privs", undo_no_new_privs, EINVAL, EPERM},
};

namespace {
bool write_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = fputs("content\n", f) >= 0;
  return fclose(f) == 0 && written;
}
}  // namespace

bool prepare(const std::string& dir) {
  return mkdir(dir.c_str(), 0700) == 0 && write_file(in(dir, "existing")) &&
         write_file(dir + "/../secret");
}

std::string outcome(int error) {
  if (error == 0) return "ok";
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

}  // namespace daxi::sandbox_probes
