#include "isolation/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace daxi::host {
namespace {

// Rights and scopes as the kernel numbers them; Debian 12's header stops at the second ABI.
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
constexpr uint64_t kFirstAbiRights = (1ull << 13) - 1;
constexpr uint64_t kRefer = 1ull << 13;
constexpr uint64_t kTruncate = 1ull << 14;
constexpr uint64_t kIoctlDev = 1ull << 15;
constexpr uint64_t kBindTcp = 1ull << 0;
constexpr uint64_t kConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t kScopeSignal = 1ull << 1;

// The kernel's landlock_ruleset_attr as of the sixth ABI. An older kernel takes the longer
// struct as long as the fields it does not know are zero.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

// What each ABI adds to what the ruleset handles, that is refuses unless a rule grants it.
struct AbiRights {
  int abi;
  uint64_t fs;
  uint64_t net;
  uint64_t scoped;
};
constexpr AbiRights kRightsByAbi[] = {
    {1, kFirstAbiRights, 0, 0},  // run, write, read, list, make and remove every kind of file
    {2, kRefer, 0, 0},           // link or rename into another folder
    {3, kTruncate, 0, 0},
    {4, 0, kBindTcp | kConnectTcp, 0},
    {5, kIoctlDev, 0, 0},                                // ioctl on devices opened from now on
    {6, 0, 0, kScopeAbstractUnixSocket | kScopeSignal},  // processes outside the domain
};

RulesetAttr handled_by(int abi) {
  RulesetAttr attr = {};
  for (const AbiRights& row : kRightsByAbi) {
    if (row.abi > abi) break;
    attr.handled_access_fs |= row.fs;
    attr.handled_access_net |= row.net;
    attr.scoped |= row.scoped;
  }
  return attr;
}

std::string failure(const char* what, const std::string& path = "") {
  return std::string(what) + (path.empty() ? "" : " " + path) + ": " + std::strerror(errno);
}

// Grants reading the file, or everything beneath the folder. False only when the kernel refused.
bool allow_reading(int ruleset, const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  landlock_path_beneath_attr rule = {};
  rule.parent_fd = fd;
  rule.allowed_access = kReadFile;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) rule.allowed_access |= kReadDir;
  const bool added =
      syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  if (!added) *error = failure("landlock_add_rule", path);
  close(fd);
  return added;
}

}  // namespace

int landlock_abi() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

bool restrict_file_access(const std::vector<std::string>& readable, std::string* error) {
  const int abi = landlock_abi();
  if (abi == 0) return true;
  const RulesetAttr attr = handled_by(abi);
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) {
    *error = failure("landlock_create_ruleset");
    return false;
  }
  bool ok = true;
  for (const std::string& path : readable) {
    ok = allow_reading(ruleset, path, error);
    if (!ok) break;
  }
  if (ok && syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    *error = failure("landlock_restrict_self");
    ok = false;
  }
  close(ruleset);
  return ok;
}

}  // namespace daxi::host
