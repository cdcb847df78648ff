// The sandbox as daxi-extract applies it: a probe plug-in runs every probe inside a real worker,
// once confined (the default) and once with --no-sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "probes.h"
#include "run_program.h"
#include "test_files.h"

namespace {

class WorkerProbeTest : public testing::TestWithParam<bool> {};

TEST_P(WorkerProbeTest, ProbesGiveTheExpectedOutcomes) {
  const bool sandboxed = GetParam();
  TempDir dir;
  for (const auto& probe : daxi::sandbox_probes::kProbes) {
    ASSERT_TRUE(daxi::sandbox_probes::prepare(dir.path() + "/" + probe.name)) << probe.name;
  }
  const std::string input = dir.write("input.probe");
  std::vector<std::string> args = {"--plugin", PROBE_PLUGIN, "-j", "1", "--quiet", input};
  if (!sandboxed) args.insert(args.begin(), "--no-sandbox");

  const RunResult run = run_program(DAXI_EXTRACT, args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const Json::Value& attributes = lines[0]["attributes"];
  for (const auto& probe : daxi::sandbox_probes::kProbes) {
    const int expected = sandboxed ? probe.confined : probe.unconfined;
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
