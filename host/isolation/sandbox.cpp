// The seccomp layer is an allow-list: a call that no group below names is refused. The groups are
// what the workers call over real media files (found with strace -f over a corpus of every kind);
// fuzz/sandbox_check.sh shows that they still give the same output as without the sandbox.
#include "isolation/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <thread>

#include "isolation/landlock.h"

namespace daxi::host {
namespace {

struct Group {
  const char* purpose;
  std::initializer_list<const char*> calls;
};

// Allowed whatever their arguments.
const Group kAllowed[] = {
    {"memory", {"brk", "mmap", "munmap", "mremap", "mprotect", "madvise"}},
    // libgcrypt, which libavformat's network libraries bring, locks a page for its keys when a
    // worker loads libavformat, and warns on stderr when it cannot.
    {"locking memory", {"mlock", "munlock"}},
    // Opening is allowed for reading only, below; these read, seek and look at what is open or
    // named. Landlock decides which files these reach.
    {"reading files", {"read",      "pread64",    "readv",      "preadv",   "preadv2",    "lseek",
                       "close",     "fstat",      "newfstatat", "stat",     "lstat",      "statx",
                       "fstatfs",   "statfs",     "getdents64", "readlink", "readlinkat", "access",
                       "faccessat", "faccessat2", "getcwd",     "fadvise64"}},
    // The reply pipe, standard error and the syslog socket, all opened before the sandbox.
    {"writing to open descriptors", {"write", "writev", "sendto", "sendmsg"}},
    {"time",
     {"clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep"}},
    {"own identity",
     {"getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "uname",
      "sched_getaffinity"}},
    {"randomness", {"getrandom"}},
    // A pipe within the worker: the sanitizers' runtime tells readable memory by writing it into
    // one.
    {"pipes", {"pipe", "pipe2"}},
    // Signals to itself are allowed below (abort, raise).
    {"signal handling", {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack"}},
    // Threads are started by clone, below.
    {"threads", {"set_robust_list", "rseq", "futex", "sched_yield", "set_tid_address"}},
    {"exit", {"exit", "exit_group"}},
};

// Refused with ENOSYS, as an older kernel would, because the C library then falls back on an
// allowed call (clone3 → clone), or because the call would hide the real ones from the filter
// (io_uring runs reads and writes without a system call of their own).
const Group kMissing[] = {
    {"calls with a fallback", {"clone3", "openat2"}},
    {"io_uring", {"io_uring_setup", "io_uring_enter", "io_uring_register"}},
};

// Any of these flags makes an open a write (O_TMPFILE needs one of the first two).
constexpr scmp_datum_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
constexpr scmp_datum_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                         CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                         CLONE_NEWNET | CLONE_NEWTIME;
// The kernel reads an ioctl request as 32 bits, so higher bits must not change the comparison.
constexpr scmp_datum_t kIoctlRequest = 0xFFFFFFFFu;
// personality(0xffffffff) asks without changing anything.
constexpr scmp_datum_t kPersonalityQuery = 0xFFFFFFFFu;

// The rules, and the first one the library or the kernel would not take.
class Filter {
 public:
  explicit Filter(uint32_t refuse) : ctx_(seccomp_init(refuse)) {
    if (ctx_ == nullptr) error_ = "seccomp_init failed";
  }
  ~Filter() { seccomp_release(ctx_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  void add(const Group& group, uint32_t action) {
    for (const char* call : group.calls) add(action, call, group.purpose, {});
  }
  void allow_if(const char* call, const char* purpose, std::initializer_list<scmp_arg_cmp> args) {
    add(SCMP_ACT_ALLOW, call, purpose, args);
  }
  void set(scmp_filter_attr attribute, uint32_t value, const char* name) {
    if (error_.empty()) check(seccomp_attr_set(ctx_, attribute, value), name);
  }
  void load() {
    if (error_.empty()) check(seccomp_load(ctx_), "loading the filter");
  }
  int notify_fd() const { return seccomp_notify_fd(ctx_); }
  const std::string& error() const { return error_; }

 private:
  void add(uint32_t action, const char* call, const char* purpose,
           std::initializer_list<scmp_arg_cmp> args) {
    if (!error_.empty()) return;
    const std::string rule = std::string("the rule for ") + call + " (" + purpose + ")";
    const int nr = seccomp_syscall_resolve_name(call);
    if (nr == __NR_SCMP_ERROR) {
      error_ = rule + ": no such system call here";
      return;
    }
    check(
        seccomp_rule_add_array(ctx_, action, nr, static_cast<unsigned>(args.size()), args.begin()),
        rule);
  }
  void check(int rc, const std::string& what) {
    if (rc < 0) error_ = what + ": " + std::strerror(-rc);
  }

  scmp_filter_ctx ctx_;
  std::string error_;
};

void add_rules(Filter& f, bool notify) {
  for (const Group& group : kAllowed) f.add(group, SCMP_ACT_ALLOW);
  for (const Group& group : kMissing) f.add(group, SCMP_ACT_ERRNO(ENOSYS));

  const char* files = "files opened read-only";
  f.allow_if("open", files, {SCMP_A1(SCMP_CMP_MASKED_EQ, kWriteFlags, 0)});
  f.allow_if("openat", files, {SCMP_A2(SCMP_CMP_MASKED_EQ, kWriteFlags, 0)});

  // Descriptor flags only: no locks, leases or signals on I/O.
  for (scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC}) {
    f.allow_if("fcntl", "descriptor flags", {SCMP_A1(SCMP_CMP_EQ, command)});
  }
  // isatty, which stdio asks of a stream before it first writes to it.
  f.allow_if("ioctl", "terminal check", {SCMP_A1(SCMP_CMP_MASKED_EQ, kIoctlRequest, TCGETS)});
  if (notify) {
    for (scmp_datum_t request : {SECCOMP_IOCTL_NOTIF_RECV, SECCOMP_IOCTL_NOTIF_SEND}) {
      f.allow_if("ioctl", "naming refused calls",
                 {SCMP_A1(SCMP_CMP_MASKED_EQ, kIoctlRequest, request)});
    }
  }

  // Threads, without new namespaces; a new process (fork, vfork, posix_spawn) is refused.
  f.allow_if("clone", "threads",
             {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | kNamespaceFlags, CLONE_THREAD)});

  const auto self = static_cast<scmp_datum_t>(getpid());
  f.allow_if("kill", "signals to itself", {SCMP_A0(SCMP_CMP_EQ, self)});
  f.allow_if("tgkill", "signals to itself", {SCMP_A0(SCMP_CMP_EQ, self)});

  // Asking is allowed, changing is not: the limits, the process name of threads, personality.
  f.allow_if("prlimit64", "reading own limits", {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)});
  for (scmp_datum_t option : {PR_GET_NAME, PR_SET_NAME}) {
    f.allow_if("prctl", "thread names", {SCMP_A0(SCMP_CMP_EQ, option)});
  }
  f.allow_if("personality", "reading the personality", {SCMP_A0(SCMP_CMP_EQ, kPersonalityQuery)});
}

// Answers the filter's notifications from a thread of the worker: each refused call is named on
// standard error and made to fail with EPERM, as it does without the debug switch. The thread
// waiting in a refused call is held by the kernel until the answer, whatever its signal mask.
// The answering thread is filtered too: a call of its own outside the groups would hold it, and
// the worker would end at --timeout.
class RefusalNamer {
 public:
  // Everything that needs an allocation or a system call the filter refuses is done here.
  bool prepare() {
    constexpr int kHighest = 1023;
    for (int nr = 0; nr <= kHighest; ++nr) {
      char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, nr);
      names_.emplace_back(name != nullptr ? name : "system call " + std::to_string(nr));
      free(name);
    }
    return seccomp_notify_alloc(&request_, &response_) == 0;
  }
  // Once the filter is loaded. clone3 is refused with ENOSYS, without a notification, so the
  // thread starts through clone.
  void start(int fd) {
    std::thread([this, fd] { answer(fd); }).detach();
  }

 private:
  void answer(int fd) {
    char line[160];
    for (;;) {
      // The kernel takes only a zeroed request.
      std::memset(request_, 0, sizeof *request_);
      if (seccomp_notify_receive(fd, request_) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      const size_t nr = request_->data.nr;
      const char* name = nr < names_.size() ? names_[nr].c_str() : "an unknown system call";
      const int length =
          std::snprintf(line, sizeof line, "daxi-extract: the sandbox refused %s (worker %d)\n",
                        name, static_cast<int>(request_->pid));
      if (length > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(length));
      response_->id = request_->id;
      response_->val = 0;
      response_->error = -EPERM;
      response_->flags = 0;
      seccomp_notify_respond(fd, response_);
    }
  }

  std::vector<std::string> names_;
  seccomp_notif* request_ = nullptr;
  seccomp_notif_resp* response_ = nullptr;
};

bool load_filter(bool name_refused_calls, std::string* error) {
  // Lives as long as the worker, which ends with _exit.
  static RefusalNamer namer;
  if (name_refused_calls && !namer.prepare()) {
    *error = "seccomp: cannot prepare to name refused calls";
    return false;
  }
  Filter f(name_refused_calls ? SCMP_ACT_NOTIFY : SCMP_ACT_ERRNO(EPERM));
  // A call made through another architecture's entry (int 0x80 on x86-64) is refused, not fatal.
  f.set(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(ENOSYS), "the action for other architectures");
  // Threads a library started at load time get the filter too.
  f.set(SCMP_FLTATR_CTL_TSYNC, 1, "filtering every thread");
  add_rules(f, name_refused_calls);
  f.load();
  if (!f.error().empty()) {
    *error = "seccomp: " + f.error();
    return false;
  }
  if (name_refused_calls) namer.start(f.notify_fd());
  return true;
}

// The folders of the plug-in and of every library loaded with it: a library may load more of its
// own files later (the C library its character-set converters).
int add_library_folder(dl_phdr_info* info, size_t, void* data) {
  const std::string path = info->dlpi_name;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    static_cast<std::set<std::string>*>(data)->insert(path.substr(0, slash));
  }
  return 0;
}

// What the C library and the media libraries read at run time: locale tables and messages, time
// zones, the loader's cache of library names.
const char* const kRuntimeFiles[] = {"/usr/lib/locale", "/usr/share/locale", "/usr/share/zoneinfo",
                                     "/etc/localtime", "/etc/ld.so.cache"};

std::vector<std::string> readable_paths(const SandboxPolicy& policy) {
  std::set<std::string> paths;
  if (policy.confine_reads) {
    paths.insert(policy.read_roots.begin(), policy.read_roots.end());
  } else {
    paths.insert("/");
  }
  dl_iterate_phdr(add_library_folder, &paths);
  paths.insert(std::begin(kRuntimeFiles), std::end(kRuntimeFiles));
  return {paths.begin(), paths.end()};
}

// Landlock confines the thread that enters it, and threads it starts later, but no other.
unsigned thread_count() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  unsigned count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace

std::string sandbox_warning(const SandboxPolicy& policy) {
  if (landlock_abi() == 0) {
    return "this kernel has no Landlock: the workers may read any file (the system-call filter "
           "still holds)";
  }
  if (!policy.confine_reads) {
    return "--stdin without --read-root: the workers may read any file (they still write "
           "nothing)";
  }
  return "";
}

bool enter_sandbox(const SandboxPolicy& policy, std::string* error) {
  // The plug-in reports errno in its log lines; the probing done here must not show there.
  const int saved_errno = errno;
  // Both layers require it of an unprivileged process, and it holds on its own.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *error = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + std::strerror(errno);
    return false;
  }
  const unsigned threads = thread_count();
  if (threads > 1 && landlock_abi() > 0) {
    *error = "Landlock: the worker runs " + std::to_string(threads) + " threads, not one";
    return false;
  }
  if (!restrict_file_access(readable_paths(policy), error)) {
    *error = "Landlock: " + *error;
    return false;
  }
  if (!load_filter(policy.name_refused_calls, error)) return false;
  errno = saved_errno;
  return true;
}

}  // namespace daxi::host
