// A seccomp filter that allows everything except what a metadata reader never needs: the network,
// new processes, writing or changing files, and touching other processes. A refused call returns
// an errno, so a library that tries one sees an ordinary failure instead of killing the worker.
#include "sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace daxi::host {
namespace {

const uint32_t kRefuse = SCMP_ACT_ERRNO(EPERM);
// For calls that glibc replaces by an older one when the kernel lacks them (clone3 → clone), or
// that would bypass the filter (io_uring runs its operations without seccomp seeing them).
const uint32_t kMissing = SCMP_ACT_ERRNO(ENOSYS);

// Any of these flags makes an open a write.
const scmp_datum_t kWriteFlags[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND};

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~Filter() { seccomp_release(ctx_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  scmp_filter_ctx get() const { return ctx_; }
  // Remembers the first failure so the rules read as a plain list.
  void check(int rc, const char* what) {
    if (rc < 0 && error_.empty()) error_ = std::string(what) + ": " + std::strerror(-rc);
  }
  void refuse(std::initializer_list<int> syscalls, uint32_t action) {
    for (int nr : syscalls) check(seccomp_rule_add(ctx_, action, nr, 0), "seccomp_rule_add");
  }
  void refuse_if(int nr, scmp_arg_cmp cmp) {
    check(seccomp_rule_add(ctx_, kRefuse, nr, 1, cmp), "seccomp_rule_add");
  }
  const std::string& error() const { return error_; }

 private:
  scmp_filter_ctx ctx_;
  std::string error_;
};

void add_rules(Filter& f) {
  // No network; sockets opened before the filter (the syslog connection) keep working.
  f.refuse({SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
            SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4)},
           kRefuse);

  // No new processes or programs. Threads stay allowed: clone with CLONE_THREAD.
  f.refuse({SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork)}, kRefuse);
  f.refuse_if(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  f.refuse({SCMP_SYS(clone3), SCMP_SYS(io_uring_setup)}, kMissing);

  // Files are opened read-only.
  for (scmp_datum_t flag : kWriteFlags) {
    f.refuse_if(SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
    f.refuse_if(SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
  }
  f.refuse({SCMP_SYS(creat), SCMP_SYS(open_by_handle_at)}, kRefuse);
  f.refuse({SCMP_SYS(openat2)}, kMissing);

  // Nothing on disk changes: names, contents, modes, owners, extended attributes.
  f.refuse(
      {SCMP_SYS(unlink),      SCMP_SYS(unlinkat),  SCMP_SYS(rename),      SCMP_SYS(renameat),
       SCMP_SYS(renameat2),   SCMP_SYS(mkdir),     SCMP_SYS(mkdirat),     SCMP_SYS(rmdir),
       SCMP_SYS(mknod),       SCMP_SYS(mknodat),   SCMP_SYS(link),        SCMP_SYS(linkat),
       SCMP_SYS(symlink),     SCMP_SYS(symlinkat), SCMP_SYS(truncate),    SCMP_SYS(ftruncate),
       SCMP_SYS(chmod),       SCMP_SYS(fchmod),    SCMP_SYS(fchmodat),    SCMP_SYS(chown),
       SCMP_SYS(fchown),      SCMP_SYS(lchown),    SCMP_SYS(fchownat),    SCMP_SYS(setxattr),
       SCMP_SYS(lsetxattr),   SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr),
       SCMP_SYS(fremovexattr)},
      kRefuse);

  // Nothing is typed into the terminal the worker shares with the user's shell. The kernel reads
  // the request as 32 bits, so higher bits must not hide it from the comparison.
  for (scmp_datum_t request : {TIOCSTI, TIOCLINUX}) {
    f.refuse_if(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request));
  }

  // Other processes are left alone; a worker may still signal itself (abort, raise).
  const pid_t self = getpid();
  f.refuse({SCMP_SYS(ptrace), SCMP_SYS(process_vm_writev), SCMP_SYS(tkill), SCMP_SYS(pidfd_open),
            SCMP_SYS(pidfd_send_signal)},
           kRefuse);
  f.refuse_if(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
  f.refuse_if(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
}

}  // namespace

bool enter_sandbox(std::string* error) {
  // Also done by seccomp_load, but the promise not to gain privileges by exec holds on its own.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *error = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + std::strerror(errno);
    return false;
  }
  Filter f;
  if (f.get() == nullptr) {
    *error = "seccomp_init failed";
    return false;
  }
  // A call made through another architecture's entry (int 0x80 on x86-64) is refused, not fatal.
  f.check(seccomp_attr_set(f.get(), SCMP_FLTATR_ACT_BADARCH, kMissing), "seccomp_attr_set");
  // Threads a library started at load time get the filter too.
  f.check(seccomp_attr_set(f.get(), SCMP_FLTATR_CTL_TSYNC, 1), "seccomp_attr_set");
  add_rules(f);
  if (f.error().empty()) f.check(seccomp_load(f.get()), "seccomp_load");
  if (!f.error().empty()) {
    *error = f.error();
    return false;
  }
  return true;
}

}  // namespace daxi::host
