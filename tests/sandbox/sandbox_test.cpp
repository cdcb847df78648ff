// Runs each probe in a forked child, once sandboxed and once not, so a rule that refuses too much
// or too little shows up as a wrong errno. The sandbox may read only the probe's own folder.
#include "isolation/sandbox.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "isolation/landlock.h"
#include "probes.h"

namespace daxi::sandbox_probes {
void PrintTo(const Probe& probe, std::ostream* os) { *os << probe.name; }
}  // namespace daxi::sandbox_probes

namespace {

using daxi::sandbox_probes::Probe;

// Codes the child uses for its own failures, above any errno.
constexpr int kSandboxFailed = 1000;
constexpr int kChildLost = 1001;
constexpr int kProbeThrew = 1002;

int expected_inside(const Probe& probe) {
  return probe.landlock && daxi::host::landlock_abi() == 0 ? probe.unconfined : probe.confined;
}

class SandboxTest : public testing::TestWithParam<Probe> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/daxi-sandbox-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // Runs the probe in a child, in a folder of its own, and returns what it reported; with
  // `stderr_text`, what the child wrote on standard error.
  int run_in_child(bool sandboxed, bool name_refused_calls = false,
                   std::string* stderr_text = nullptr) {
    const std::string dir = base_ + (sandboxed ? "/confined" : "/unconfined");
    if (!daxi::sandbox_probes::prepare(dir)) return kChildLost;
    const daxi::host::SandboxPolicy policy = {{dir}, true, name_refused_calls};
    int fds[2];
    int err_fds[2];
    if (pipe(fds) != 0 || pipe(err_fds) != 0) return kChildLost;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      close(err_fds[0]);
      if (stderr_text != nullptr) dup2(err_fds[1], STDERR_FILENO);
      int result = kSandboxFailed;
      std::string error;
      // The child must never return into the test runner, whatever the probe throws.
      try {
        if (!sandboxed || daxi::host::enter_sandbox(policy, &error)) result = GetParam().run(dir);
      } catch (...) {
        result = kProbeThrew;
      }
      if (write(fds[1], &result, sizeof result) != sizeof result) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    close(err_fds[1]);
    int result = kChildLost;
    if (pid < 0 || read(fds[0], &result, sizeof result) != sizeof result) result = kChildLost;
    close(fds[0]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(err_fds[0], buffer, sizeof buffer)) > 0) {
      if (stderr_text != nullptr) stderr_text->append(buffer, static_cast<size_t>(n));
    }
    close(err_fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return result;
  }

  std::string base_;
};

TEST_P(SandboxTest, RefusesOnlyWhatItShould) {
  const Probe& probe = GetParam();
  EXPECT_EQ(run_in_child(false), probe.unconfined) << "without the sandbox";
  EXPECT_EQ(run_in_child(true), expected_inside(probe)) << "inside the sandbox";
}

// With the debug switch the call is refused just the same, and every call the filter refused is
// named; a probe the filter refuses names at least one.
TEST_P(SandboxTest, DebugSwitchNamesWhatTheFilterRefused) {
  const Probe& probe = GetParam();
  std::string err;
  EXPECT_EQ(run_in_child(true, true, &err), expected_inside(probe));
  const bool filter_refused = expected_inside(probe) == EPERM && !probe.landlock;
  EXPECT_EQ(err.find("daxi-extract: the sandbox refused ") != std::string::npos, filter_refused)
      << err;
}

INSTANTIATE_TEST_SUITE_P(Probes, SandboxTest, testing::ValuesIn(daxi::sandbox_probes::kProbes),
                         [](const testing::TestParamInfo<Probe>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
