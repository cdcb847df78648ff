// The real plug-in gives the same lines inside the sandbox as without it, on the real files kept in
// tests/data and on media made at test time; and it cannot read a file outside --read-root.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "isolation/landlock.h"
#include "made_media.h"
#include "run_program.h"
#include "test_files.h"

namespace {

// Log lines carry the worker's process id, which differs from run to run.
std::string without_pids(const std::string& out) {
  // Only the second number is captured and put back: " (4711, 2) " becomes " (PID, 2) ", so a
  // difference in that number still shows.
  return std::regex_replace(out, std::regex(R"( \(\d+, (\d+)\) )"), " (PID, $1) ");
}

class SameOutput : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder is made once and shared by the suite's tests. It is assigned before the first
    // ASSERT, which returns from this function on failure, so TearDownTestSuite can still delete
    // it.
    dir_ = new TempDir;
    const std::string d = dir_->path() + "/made";
    std::filesystem::create_directories(d);
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
    ASSERT_TRUE(make_song(d + "/tone.mp3", {{"title", "Tone"}}));
    ASSERT_TRUE(make_song(d + "/tone.flac", {{"artist", "Someone"}}));
    ASSERT_TRUE(shell(ffmpeg +
                      "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4 "
                      "-metadata title=Clip " +
                      d + "/clip.mkv"));
    ASSERT_TRUE(shell(ffmpeg + "-f lavfi -i testsrc=size=32x24 -frames:v 1 " + d + "/photo.jpg"));
    // exiv2 edits photo.jpg in place, so the ffmpeg call that creates it has to come first.
    ASSERT_TRUE(
        shell("exiv2 -M'set Exif.Image.Make SomeMake' -M'set Exif.Photo.DateTimeOriginal "
              "2021:03:04 05:06:07' " +
              d + "/photo.jpg"));
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the f of "ftyp" would become part of the last escape.
    dir_->write("made/truncated.mp4",
                "\x00\x00\x00\x18"
                "ftypmp42");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::vector<std::string> folders() {
    return {std::string(DATA_DIR) + "/audio", std::string(DATA_DIR) + "/photo",
            std::string(DATA_DIR) + "/playlist", dir_->path() + "/made"};
  }

  static RunResult extract(std::vector<std::string> args, const std::string& input = "") {
    // The common options go in front, so the options and paths of each test follow them.
    args.insert(args.begin(), {"--quiet", "-j", "2"});
    return run_program(DAXI_EXTRACT, args, input);
  }

  static TempDir* dir_;
};

TempDir* SameOutput::dir_ = nullptr;

TEST_F(SameOutput, PathsGiveTheSameLinesInsideTheSandbox) {
  std::vector<std::string> open = folders();
  open.insert(open.begin(), "--no-sandbox");
  const RunResult unconfined = extract(open);
  const RunResult confined = extract(folders());
  // Two empty outputs would also be equal; requiring ten lines first keeps the comparison from
  // passing on nothing. The comparison covers the whole text, so the order of the lines counts
  // too.
  ASSERT_GE(parse_lines(unconfined.out).size(), 10u) << unconfined.out << unconfined.err;
  EXPECT_EQ(without_pids(confined.out), without_pids(unconfined.out));
  EXPECT_EQ(confined.status, unconfined.status);
}

TEST_F(SameOutput, StdinWithReadRootsGivesTheSameLines) {
  std::string input;
  std::vector<std::string> args = {"--stdin"};
  for (const std::string& folder : folders()) {
    // The order of a directory_iterator is unspecified, so the input is built once and given to
    // both runs.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      input += entry.path().string() + "\n";
    }
    args.insert(args.end(), {"--read-root", folder});
  }
  const RunResult confined = extract(args, input);
  // The second run keeps the read roots and differs from the first by this one option.
  args.insert(args.begin(), "--no-sandbox");
  const RunResult unconfined = extract(args, input);
  ASSERT_GE(parse_lines(unconfined.out).size(), 10u) << unconfined.out << unconfined.err;
  EXPECT_EQ(without_pids(confined.out), without_pids(unconfined.out));
}

// The file is there and readable, but not beneath the one root given.
TEST_F(SameOutput, FileOutsideTheReadRootsCannotBeRead) {
  if (daxi::host::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  const std::string tone = dir_->path() + "/made/tone.mp3\n";
  const std::string elsewhere = std::string(DATA_DIR) + "/photo";
  // This run is the control: with the same root and input but no sandbox the title is read, so the
  // refusal in the other run comes from the sandbox.
  const RunResult open = extract({"--no-sandbox", "--stdin", "--read-root", elsewhere}, tone);
  const RunResult confined = extract({"--stdin", "--read-root", elsewhere}, tone);
  const std::vector<Json::Value> open_lines = parse_lines(open.out);
  const std::vector<Json::Value> confined_lines = parse_lines(confined.out);
  ASSERT_EQ(open_lines.size(), 1u) << open.out;
  ASSERT_EQ(confined_lines.size(), 1u) << confined.out;
  EXPECT_EQ(open_lines[0]["attributes"]["DAXIMDTitle"].asString(), "Tone") << open_lines[0];
  // A refused file still produces its line, with a result other than 1.
  EXPECT_NE(confined_lines[0]["result"].asInt(), 1) << confined_lines[0];
  // This is the text for EACCES; EPERM would read "Operation not permitted".
  EXPECT_NE(confined.out.find("Permission denied"), std::string::npos) << confined_lines[0];
}

// Without --read-root the reads are not confined, and the run says so.
TEST_F(SameOutput, StdinWithoutReadRootWarns) {
  const std::string tone = dir_->path() + "/made/tone.mp3\n";
  // Calling run_program directly leaves out the --quiet that extract() adds. The warning must
  // appear on standard error while the run still succeeds and reads the title.
  const RunResult run = run_program(DAXI_EXTRACT, {"--stdin"}, tone);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
  EXPECT_EQ(parse_lines(run.out)[0]["attributes"]["DAXIMDTitle"].asString(), "Tone") << run.out;
}

}  // namespace
