// Runs each probe in a forked child, once sandboxed and once not, so a rule that refuses too much
// or too little shows up as a wrong errno.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "probes.h"
#include "sandbox.h"

namespace daxi::sandbox_probes {
void PrintTo(const Probe& probe, std::ostream* os) { *os << probe.name; }
}  // namespace daxi::sandbox_probes

namespace {

using daxi::sandbox_probes::Probe;

// Codes the child uses for its own failures, above any errno.
constexpr int kSandboxFailed = 1000;
constexpr int kChildLost = 1001;
constexpr int kProbeThrew = 1002;

class SandboxTest : public testing::TestWithParam<Probe> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/daxi-sandbox-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // Runs the probe in a child, in a folder of its own, and returns what it reported.
  int run_in_child(bool sandboxed) {
    const std::string dir = base_ + (sandboxed ? "/confined" : "/unconfined");
    if (!daxi::sandbox_probes::prepare(dir)) return kChildLost;
    int fds[2];
    if (pipe(fds) != 0) return kChildLost;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int result = kSandboxFailed;
      std::string error;
      // The child must never return into the test runner, whatever the probe throws.
      try {
        if (!sandboxed || daxi::host::enter_sandbox({{dir}}, &error)) result = GetParam().run(dir);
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

  std::string base_;
};

TEST_P(SandboxTest, RefusesOnlyWhatItShould) {
  const Probe& probe = GetParam();
  EXPECT_EQ(run_in_child(false), probe.unconfined) << "without the sandbox";
  EXPECT_EQ(run_in_child(true), probe.confined) << "inside the sandbox";
}

INSTANTIATE_TEST_SUITE_P(Probes, SandboxTest, testing::ValuesIn(daxi::sandbox_probes::kProbes),
                         [](const testing::TestParamInfo<Probe>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
