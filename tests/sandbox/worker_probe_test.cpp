// The sandbox as daxi-extract applies it: a probe plug-in runs every probe inside a real worker,
// once confined (the default) and once with --no-sandbox. The paths come on standard input, and
// each probe's folder is given with --read-root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "isolation/landlock.h"
#include "probes.h"
#include "run_program.h"
#include "test_files.h"

namespace {

class WorkerProbeTest : public testing::TestWithParam<bool> {};

TEST_P(WorkerProbeTest, ProbesGiveTheExpectedOutcomes) {
  const bool sandboxed = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"--plugin", PROBE_PLUGIN, "-j", "1", "--quiet", "--stdin"};
  for (const auto& probe : daxi::sandbox_probes::kProbes) {
    const std::string probe_dir = dir.path() + "/" + probe.name;
    ASSERT_TRUE(daxi::sandbox_probes::prepare(probe_dir)) << probe.name;
    args.insert(args.end(), {"--read-root", probe_dir});
  }
  const std::string input = dir.write("input.probe");
  if (!sandboxed) args.insert(args.begin(), "--no-sandbox");

  const RunResult run = run_program(DAXI_EXTRACT, args, input + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const Json::Value& attributes = lines[0]["attributes"];
  for (const auto& probe : daxi::sandbox_probes::kProbes) {
    const bool refused = sandboxed && (!probe.landlock || daxi::host::landlock_abi() > 0);
    const int expected = refused ? probe.confined : probe.unconfined;
    EXPECT_EQ(attributes[probe.name].asString(), daxi::sandbox_probes::outcome(expected))
        << probe.name;
  }
  // What was refused left no trace on disk.
  struct stat st;
  EXPECT_EQ(stat((dir.path() + "/open_new_for_write/new").c_str(), &st) == 0, !sandboxed);
}

INSTANTIATE_TEST_SUITE_P(Worker, WorkerProbeTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Sandboxed" : "NoSandbox");
                         });

}  // namespace
