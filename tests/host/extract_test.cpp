// daxi-extract end to end, with stand-in plug-ins whose behaviour each file's name picks
// (stand_in_plugin.cpp): order, isolation of crashes and hangs, odd paths, exit statuses, slices.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "run_program.h"
#include "staged_program.h"
#include "test_files.h"

namespace {

const std::string kProgram = DAXI_EXTRACT;
const std::string kPlugin = TEST_PLUGIN;

RunResult extract(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"--plugin", kPlugin});
  return run_program(kProgram, args, input);
}

std::vector<std::string> paths_of(const std::vector<Json::Value>& lines) {
  std::vector<std::string> paths;
  for (const Json::Value& line : lines) paths.push_back(line["path"].asString());
  return paths;
}

// Files named 000.mp3, 001.mp3, ... in a fresh folder.
std::vector<std::string> numbered_files(const TempDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.mp3", i);
    paths.push_back(dir.write(name, std::string(static_cast<size_t>(i), 'x')));
  }
  return paths;
}

std::string lines_of(const std::vector<std::string>& paths, char separator = '\n') {
  std::string text;
  for (const std::string& path : paths) text += path + separator;
  return text;
}

TEST(Extract, WalksFoldersRecursivelyInNameOrder) {
  TempDir dir;
  dir.write("b.jpg");
  dir.write("a.mp3");
  dir.write("sub/z.mp4");
  dir.write("sub/deeper/y.m3u");
  dir.write("c.txt", "12345");
  const RunResult run = extract({"-j", "2", dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = parse_lines(run.out);
  const std::string& d = dir.path();
  EXPECT_EQ(paths_of(lines), (std::vector<std::string>{d + "/a.mp3", d + "/b.jpg", d + "/c.txt",
                                                       d + "/sub/deeper/y.m3u", d + "/sub/z.mp4"}));
  for (const Json::Value& line : lines) {
    EXPECT_EQ(line["result"].asInt(), 1) << line;
    EXPECT_TRUE(line["attributes"].isObject()) << line;
    EXPECT_FALSE(line.isMember("error")) << line;
  }
  EXPECT_EQ(lines[2]["attributes"]["size"].asInt(), 5);
}

// Output order is input order whatever the workers' speed; input given shuffled so that the
// order cannot come from sorting.
TEST(Extract, OutputOrderEqualsInputOrderUnderParallelism) {
  TempDir dir;
  std::vector<std::string> paths = numbered_files(dir, 300);
  std::shuffle(paths.begin(), paths.end(), std::mt19937(7));
  const RunResult run = extract({"-j", "4", "--stdin"}, lines_of(paths));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(paths_of(parse_lines(run.out)), paths);
}

// Each worker loads the plug-in once and serves many files: no process per file.
TEST(Extract, WorkersServeManyFiles) {
  TempDir dir;
  numbered_files(dir, 100);
  const RunResult run = extract({"-j", "3", dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<int> pids;
  for (const Json::Value& line : parse_lines(run.out))
    pids.insert(line["attributes"]["pid"].asInt());
  EXPECT_GE(pids.size(), 1u);
  EXPECT_LE(pids.size(), 3u);
}

// Files that libavformat always reads wait until the program has loaded it, and go only to
// workers forked after that, which share it; workers forked before read the others meanwhile.
// Audio that libavformat reads only now and then goes to any worker, so that a run of MP3s alone
// never loads it. In any order, each file is answered once and in order, a crash on either side
// costs that file alone, and the output does not depend on the number of workers.
TEST(Extract, FilesForLibavformatGoToWorkersThatHaveIt) {
  TempDir dir;
  std::map<std::string, std::vector<std::string>> files;
  for (int i = 0; i < 80; ++i) {
    const std::string number = std::to_string(100 + i);
    for (const char* extension : {"jpg", "mp4", "mp3"}) {
      files[extension].push_back(dir.write(number + "-loaded." + extension));
    }
  }
  files["jpg"][50] = dir.write("segv.jpg");
  files["mp4"][30] = dir.write("segv.mp4");
  const std::vector<std::vector<std::string>> orders = {
      {"mp4", "jpg", "mp3"}, {"jpg", "mp3", "mp4"}, {"mp3", "jpg"}, {"jpg", "mp3"}};
  for (const std::vector<std::string>& order : orders) {
    std::vector<std::string> paths;
    for (const std::string& extension : order) {
      paths.insert(paths.end(), files[extension].begin(), files[extension].end());
    }
    const bool video = std::find(order.begin(), order.end(), "mp4") != order.end();
    std::vector<Json::Value> expected;
    for (const char* jobs : {"1", "2", "4"}) {
      SCOPED_TRACE(testing::PrintToString(order) + ", -j " + jobs);
      const RunResult run = extract({"-j", jobs, "--stdin"}, lines_of(paths));
      EXPECT_EQ(run.status, 1) << run.err;
      std::vector<Json::Value> lines = parse_lines(run.out);
      ASSERT_EQ(paths_of(lines), paths);
      size_t photos_without = 0;
      for (Json::Value& line : lines) {
        const std::string path = line["path"].asString();
        Json::Value& attributes = line["attributes"];
        if (path.find("segv") != std::string::npos) {
          EXPECT_EQ(line["reason"].asString(), "crashed") << path;
        } else if (path.find(".mp4") != std::string::npos) {
          EXPECT_TRUE(attributes["avformat"].asBool()) << path;
        } else if (path.find(".mp3") != std::string::npos) {
          if (!video) {
            EXPECT_FALSE(attributes["avformat"].asBool()) << path;
          }
        } else {
          photos_without += attributes["avformat"].asBool() ? 0 : 1;
        }
        attributes.removeMember("pid");
        attributes.removeMember("avformat");
      }
      EXPECT_GT(photos_without, 0u);
      if (expected.empty()) expected = lines;
      EXPECT_EQ(lines, expected);
    }
  }
}

// Audio that TagLib reads alone goes to the first worker at once, while libavformat loads for a
// video; a file TagLib finds lacking is read there without libavformat, then again by a worker
// that has it, and only that second reading counts: its log once, the first one's nowhere. One
// that crashes there is one crash. The rows are those of a run that loaded libavformat first.
TEST(Extract, AudioThatNeedsLibavformatIsReadAgainWhereItIsLoaded) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "--max-memory, which loads libavformat first, cannot work under AddressSanitizer";
#endif
  TempDir dir;
  const std::string tone = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 ";
  const std::string untagged = tone + "-map_metadata -1 -write_xing 0 -id3v2_version 0 ";
  ASSERT_TRUE(shell(tone + "-metadata title=Tagged " + dir.file("tagged-media-loaded.mp3")));
  ASSERT_TRUE(shell(untagged + dir.file("untagged-media-loaded.mp3")));
  ASSERT_TRUE(shell(untagged + dir.file("crash-with-avformat-media.mp3")));
  ASSERT_TRUE(shell(tone + "-metadata title=Later " + dir.file("later-media-loaded.mp3")));
  const std::vector<std::string> paths = {
      dir.file("tagged-media-loaded.mp3"), dir.file("untagged-media-loaded.mp3"),
      dir.write("clip-loaded.mp4"), dir.file("crash-with-avformat-media.mp3"),
      dir.file("later-media-loaded.mp3")};

  const auto rows = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"--stdin"});
    const RunResult run = extract(options, lines_of(paths));
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<Json::Value> lines = parse_lines(run.out);
    EXPECT_EQ(paths_of(lines), paths);
    return lines;
  };
  const auto without_process = [](std::vector<Json::Value> lines) {
    for (Json::Value& line : lines) {
      line["attributes"].removeMember("pid");
      line["attributes"].removeMember("avformat");
    }
    return lines;
  };
  const std::vector<Json::Value> loaded_first = rows({"-j", "1", "--max-memory", "4096"});
  ASSERT_EQ(loaded_first.size(), paths.size());
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::vector<Json::Value> lines = rows({"-j", jobs});
    ASSERT_EQ(lines.size(), paths.size());
    EXPECT_FALSE(lines[0]["attributes"]["avformat"].asBool()) << lines[0];
    EXPECT_TRUE(lines[1]["attributes"]["avformat"].asBool()) << lines[1];
    ASSERT_EQ(lines[1]["log"].size(), 1u) << lines[1];
    EXPECT_EQ(lines[1]["log"][0].asString(), "test-plugin: reading " + paths[1]);
    EXPECT_TRUE(lines[1]["attributes"]["media"].asBool()) << lines[1];
    EXPECT_GT(lines[1]["attributes"]["sample_rate"].asInt(), 0) << lines[1];
    EXPECT_EQ(lines[3]["reason"].asString(), "crashed") << lines[3];
    EXPECT_FALSE(lines[3].isMember("log")) << lines[3];
    EXPECT_EQ(without_process(lines), without_process(loaded_first));
  }
}

struct FailureCase {
  const char* name;  // the file; its name tells the test plug-in what to do
  std::vector<std::string> options;
  const char* error;  // expected "error", "" when a result is expected
  int result;         // expected "result" when error is ""
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ExtractFailure : public testing::TestWithParam<FailureCase> {};

// One bad file among good ones: only it is reported, the files before and after it (some in the
// same batch, on the same worker) all come through.
TEST_P(ExtractFailure, OnlyTheBadFileIsReported) {
  const FailureCase& c = GetParam();
#ifdef __SANITIZE_ADDRESS__
  // ASan reserves terabytes of shadow address space, which any address-space limit refuses.
  if (std::find(c.options.begin(), c.options.end(), "--max-memory") != c.options.end()) {
    GTEST_SKIP() << "--max-memory cannot work under AddressSanitizer";
  }
#endif
  TempDir dir;
  numbered_files(dir, 40);
  const std::string bad = dir.write(std::string("020-") + c.name);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-j", "2", dir.path()});
  const RunResult run = extract(args);
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 41u) << run.out;
  for (const Json::Value& line : lines) {
    if (line["path"].asString() != bad) {
      EXPECT_EQ(line["result"].asInt(), 1) << line;
      continue;
    }
    if (*c.error != '\0') {
      EXPECT_EQ(line["error"].asString(), c.error) << line;
      EXPECT_FALSE(line.isMember("result")) << line;
    } else {
      EXPECT_EQ(line["result"].asInt(), c.result) << line;
      EXPECT_FALSE(line.isMember("error")) << line;
    }
  }
  EXPECT_EQ(paths_of(lines)[20], bad);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFailure,
    testing::Values(
        FailureCase{"abort.mp3", {}, "worker killed by signal SIGABRT", 0},
        FailureCase{"segv.mp3", {}, "worker killed by signal SIGSEGV", 0},
        FailureCase{"exit.mp3", {}, "worker exited with status 3", 0},
        FailureCase{"hang.mp3", {"--timeout", "1"}, "timeout after 1 s", 0},
        FailureCase{"throw-int.mp3", {}, "unknown exception", 0},
        FailureCase{"alloc.mp3", {"--max-memory", "1024"}, "memory budget of 1024 MiB exceeded", 0},
        FailureCase{"fail.mp3", {}, "", 0}),
    [](const testing::TestParamInfo<FailureCase>& param) {
      std::string name = param.param.name;
      name = name.substr(0, name.find('.'));
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// A file answered in time is no timeout, however late the program comes to read the answer: here
// it finds part of it in the pipe, past the limit, and the rest still being written.
TEST(Extract, AnswerWaitingInThePipeIsNoTimeout) {
  TempDir dir;
  numbered_files(dir, 4);
  const std::string late = dir.write("002-unread.mp3");
  const RunResult run = extract({"--timeout", "1", "--no-sandbox", "-j", "2", dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.err;
  for (const Json::Value& line : lines) {
    EXPECT_EQ(line["result"].asInt(), 1) << line["path"] << " " << line["error"];
  }
  EXPECT_EQ(lines[2]["path"].asString(), late);
  EXPECT_EQ(lines[2]["attributes"]["padding"].asString().size(), size_t{1} << 20);
}

// An exception's text is the error; what the call wrote before it makes the line partial, and
// the summary counts it.
TEST(Extract, ExceptionTextIsTheError) {
  TempDir dir;
  const std::string file = dir.write("throw.mp3");
  const std::string nothing_written = dir.write("throw-int.mp3");
  const RunResult run = extract({file, nothing_written});
  EXPECT_EQ(run.status, 1);
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["error"].asString(), "cannot parse " + file);
  EXPECT_EQ(lines[0]["reason"].asString(), "exception");
  EXPECT_TRUE(lines[0]["partial"].asBool()) << lines[0];
  EXPECT_EQ(lines[0]["attributes"]["DAXIMDTitle"].asString(), "written before the throw");
  EXPECT_EQ(lines[1]["reason"].asString(), "exception");
  EXPECT_FALSE(lines[1].isMember("partial")) << lines[1];
  EXPECT_NE(run.err.find("\n  partial: 1 "), std::string::npos) << run.err;
}

// The plug-in's error line, %m expanded, is kept with its file and copied to stderr unless
// --quiet.
TEST(Extract, SyslogLineOfTheCallIsKept) {
  TempDir dir;
  const std::string good = dir.write("a.mp3");
  const std::string bad = dir.write("b-fail.mp3");
  const std::string line = "test-plugin: no kind for " + bad + " [No such file or directory]";
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {good, bad};
    if (quiet) args.push_back("--quiet");
    const RunResult run = extract(args);
    EXPECT_EQ(run.status, 1);
    const auto lines = parse_lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].isMember("log")) << lines[0];
    ASSERT_EQ(lines[1]["log"].size(), 1u) << lines[1];
    EXPECT_EQ(lines[1]["log"][0].asString(), line);
    EXPECT_EQ(lines[1]["attributes"]["DAXIMDTitle"].asString(), "");
    if (quiet) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find("daxi-extract: " + line + "\n"), std::string::npos) << run.err;
    }
  }
}

// Datagrams sent to a socket of the test's own, standing in for the system log.
class FakeSystemLog {
 public:
  explicit FakeSystemLog(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  }
  ~FakeSystemLog() { close(fd_); }
  FakeSystemLog(const FakeSystemLog&) = delete;
  FakeSystemLog& operator=(const FakeSystemLog&) = delete;

  std::vector<std::string> received() const {
    std::vector<std::string> messages;
    char buffer[8192];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;)
      messages.emplace_back(buffer, n);
    return messages;
  }

  // Runs the program in a mount namespace whose /dev holds this socket as "log", beside
  // /dev/null and its kin.
  RunResult run(const std::vector<std::string>& args) const {
    const std::string dev = std::filesystem::path(path_).parent_path().string() + "/dev";
    const std::string script =
        "set -e; mkdir -p " + dev + "; for d in null zero random urandom; do touch " + dev +
        "/$d; mount --bind /dev/$d " + dev + "/$d; done; touch " + dev + "/log; mount --bind " +
        path_ + " " + dev + "/log; mount --rbind " + dev + " /dev; exec \"$@\"";
    std::vector<std::string> command = {"--mount"};
    if (geteuid() != 0) command.push_back("--map-root-user");
    command.insert(command.end(), {"/bin/sh", "-c", script, "sh", kProgram});
    command.insert(command.end(), args.begin(), args.end());
    return run_program("/usr/bin/unshare", command);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The plug-in's lines go to the output's "log" and to stderr; to the system log only with
// --syslog, so that a run over a share does not fill the journal with its paths.
TEST(Extract, SystemLogOnlyWithTheOption) {
  const std::vector<std::string> probe = {"--mount", "/bin/true"};
  if (run_program("/usr/bin/unshare", probe).status != 0) {
    GTEST_SKIP() << "cannot make a mount namespace (unshare --mount), so the run cannot be given a "
                    "/dev/log of its own";
  }
  TempDir dir;
  const std::string bad = dir.write("b-fail.mp3");
  const std::string line = "test-plugin: no kind for " + bad;
  for (const bool forward : {false, true}) {
    const FakeSystemLog system_log(dir.path() + (forward ? "/log-on" : "/log-off"));
    std::vector<std::string> args = {"--plugin", kPlugin, bad};
    if (forward) args.push_back("--syslog");
    const RunResult run = system_log.run(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = parse_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_NE(lines[0]["log"][0].asString().find(line), std::string::npos) << lines[0];
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    const std::vector<std::string> messages = system_log.received();
    if (forward) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("daxi-extract["), std::string::npos) << messages[0];
      EXPECT_NE(messages[0].find(line), std::string::npos) << messages[0];
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{});
    }
  }
}

TEST(Extract, MissingAndSpecialFilesAreReported) {
  TempDir dir;
  const std::string good = dir.write("a.mp3");
  const std::string fifo = dir.path() + "/pipe.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = dir.path() + "/dangling.mp3";
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  const RunResult run = extract({dir.path() + "/missing.mp3", good, fifo, dangling});
  EXPECT_EQ(run.status, 1);
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["error"].asString(), "cannot access: No such file or directory");
  EXPECT_EQ(lines[1]["result"].asInt(), 1);
  EXPECT_EQ(lines[2]["error"].asString(), "not a regular file");
  EXPECT_EQ(lines[3]["error"].asString(), "cannot access: No such file or directory");
}

// More failures in a row than the program holds at once, none of which goes to a worker: with
// nothing in flight to wait for, the walk goes on (it waited for ever).
TEST(Extract, AWalkOfFailuresOnlyEnds) {
  TempDir dir;
  const int pipes = 4200;
  for (int i = 0; i < pipes; ++i) {
    const std::string pipe = dir.path() + "/p" + std::to_string(i) + ".mp3";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  }
  dir.write("z.mp3");
  const RunResult run =
      run_program("/usr/bin/timeout", {"60", kProgram, "--plugin", kPlugin, dir.path()});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(pipes) + 1);
  EXPECT_EQ(lines[0]["error"].asString(), "not a regular file");
  EXPECT_EQ(lines.back()["result"].asInt(), 1);
}

// A link back to an ancestor is reported once and not followed; a second link to a folder
// already walked adds nothing; every file appears exactly once.
TEST(Extract, FolderLoopsAreReportedNotFollowed) {
  TempDir dir;
  const std::string top = dir.path() + "/top";
  dir.write("top/a.mp3");
  dir.write("top/sub/b.mp3");
  ASSERT_EQ(symlink("..", (top + "/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("sub", (top + "/zlink").c_str()), 0);
  const RunResult run = extract({top});
  EXPECT_EQ(run.status, 1);
  const auto lines = parse_lines(run.out);
  EXPECT_EQ(paths_of(lines),
            (std::vector<std::string>{top + "/a.mp3", top + "/sub/b.mp3", top + "/sub/up"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["error"].asString(), "folder loop: leads back to " + top);
  EXPECT_NE(run.err.find(top + "/sub/up: folder loop"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(top + "/zlink: skipped, the same folder as " + top + "/sub"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("folders skipped: 1"), std::string::npos) << run.err;
}

TEST(Extract, UnreadableFolderIsReported) {
  TempDir dir;
  dir.write("a.mp3");
  dir.write("locked/b.mp3");
  const std::string locked = dir.path() + "/locked";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  RunResult run;
  if (geteuid() == 0) {
    // Root reads every folder, so the program runs as nobody.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const StagedProgram staged(kProgram);
    const std::string unreachable = staged.unreachable_by("65534", dir.path());
    if (!unreachable.empty()) {
      chmod(locked.c_str(), 0700);
      GTEST_SKIP() << unreachable;
    }
    run = staged.run_as("65534", {"--plugin", staged.add(kPlugin), dir.path()});
  } else {
    run = extract({dir.path()});
  }
  chmod(locked.c_str(), 0700);
  EXPECT_EQ(run.status, 1) << run.err;
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0]["result"].asInt(), 1) << lines[0];
  EXPECT_EQ(lines[1]["path"].asString(), locked);
  EXPECT_EQ(lines[1]["error"].asString(), "cannot read folder: Permission denied");
  EXPECT_NE(run.err.find(locked + ": cannot read folder: Permission denied"), std::string::npos)
      << run.err;
}

// Names with a newline, a CR, invalid UTF-8: through argv and -0 the path reaches the plug-in
// byte for byte and comes back in the output exactly, or (not UTF-8) as replacement characters
// plus its exact bytes in base64.
TEST(Extract, OddPathsKeepTheirBytes) {
  TempDir dir;
  const std::vector<std::string> names = {"new\nline.mp3", "cr\r.mp3", "caf\xE9.mp3",
                                          "quote\"back\\slash.mp3", "tab\t.mp3"};
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(dir.write(name, name));
  const RunResult by_args = extract(files);
  const RunResult by_stdin = extract({"--stdin", "-0"}, lines_of(files, '\0'));
  for (const RunResult* run : {&by_args, &by_stdin}) {
    EXPECT_EQ(run->status, 0) << run->err;
    const auto lines = parse_lines(run->out);
    ASSERT_EQ(lines.size(), files.size()) << run->out;
    for (size_t i = 0; i < files.size(); ++i) {
      const Json::Value& line = lines[i];
      EXPECT_EQ(line["attributes"]["size"].asUInt64(), names[i].size()) << line;
      if (names[i] == "caf\xE9.mp3") {
        EXPECT_EQ(line["path"].asString(), dir.path() + "/caf\xEF\xBF\xBD.mp3");
        EXPECT_EQ(base64_decode(line["path_base64"].asString()), files[i]);
      } else {
        EXPECT_EQ(line["path"].asString(), files[i]);
        EXPECT_FALSE(line.isMember("path_base64"));
      }
    }
  }
}

// A text that is not UTF-8 is read as Windows-1252, the charset such tags were written in.
TEST(Extract, InvalidUtf8FromThePluginIsDecodedAsWindows1252) {
  TempDir dir;
  const RunResult run = extract({dir.write("badutf8.jpg")});
  EXPECT_EQ(run.status, 0);
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  const Json::Value& attributes = lines[0]["attributes"];
  EXPECT_EQ(attributes["DAXIMDComment"].asString(), "caf\xC3\xA9 \xC3\xBF\xC3\xBE");
  EXPECT_EQ(attributes["bad\xC3\x83key"].asInt(), 1) << attributes;
}

TEST(Extract, StdinLinesAndNulSeparated) {
  TempDir dir;
  const std::vector<std::string> files = numbered_files(dir, 5);
  struct Case {
    std::vector<std::string> options;
    std::string input;
  };
  const Case cases[] = {
      {{"--stdin"}, lines_of(files)},
      {{"--stdin"},
       files[0] + "\r\n" + files[1] + "\r\n\n" + files[2] + "\n" + files[3] + "\n" +
           files[4]},  // CR LF, an empty line, no final newline
      {{"--stdin", "-0"}, lines_of(files, '\0')},
      {{"--stdin", "--null"}, lines_of(files, '\0').substr(0, lines_of(files, '\0').size() - 1)},
  };
  for (const Case& c : cases) {
    const RunResult run = extract(c.options, c.input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(paths_of(parse_lines(run.out)), files) << c.input;
  }
}

// As a filter, a line of output comes out while the input is still open: a streaming engine
// that waits for it before sending more must not stall.
TEST(Extract, StdinIsAStreamingFilter) {
  TempDir dir;
  const std::string first = dir.write("a.mp3");
  const std::string second = dir.write("b.mp3");
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl(kProgram.c_str(), kProgram.c_str(), "--quiet", "--plugin", kPlugin.c_str(), "--stdin",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  // Reads up to the next newline; gives up (rather than hanging the test) after a minute.
  const auto read_line = [&]() {
    std::string line;
    char c = 0;
    pollfd ready = {from_child[0], POLLIN, 0};
    while (poll(&ready, 1, 60000) == 1 && read(from_child[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  };
  const std::string input = first + "\n";
  ASSERT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  const auto line1 = parse_lines(read_line());
  const std::string more = second + "\n";
  ASSERT_EQ(write(to_child[1], more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(to_child[1]);
  const auto line2 = parse_lines(read_line());
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(line1.size(), 1u);
  ASSERT_EQ(line2.size(), 1u);
  EXPECT_EQ(line1[0]["path"].asString(), first);
  EXPECT_EQ(line2[0]["path"].asString(), second);
}

TEST(Extract, StdinFolderIsAnErrorNotAWalk) {
  TempDir dir;
  const std::string file = dir.write("sub/a.mp3");
  const RunResult run = extract({"--stdin"}, dir.path() + "/sub\n" + file + "\n");
  EXPECT_EQ(run.status, 1);
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0]["error"].asString().find("is a folder"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1]["result"].asInt(), 1);
}

TEST(Extract, ShardsCoverTheInputExactlyOnce) {
  TempDir dir;
  const std::vector<std::string> files = numbered_files(dir, 60);
  for (const bool from_stdin : {false, true}) {
    for (const int n : {1, 3, 7}) {
      std::multiset<std::string> seen;
      for (int k = 1; k <= n; ++k) {
        const std::string shard = std::to_string(k) + "/" + std::to_string(n);
        const RunResult run = from_stdin ? extract({"--shard", shard, "--stdin"}, lines_of(files))
                                         : extract({"--shard", shard, dir.path()});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto paths = paths_of(parse_lines(run.out));
        if (n > 1) {
          EXPECT_LT(paths.size(), files.size()) << shard;
        }
        // Each slice keeps input order.
        EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << shard;
        seen.insert(paths.begin(), paths.end());
      }
      EXPECT_EQ(seen, std::multiset<std::string>(files.begin(), files.end())) << n;
    }
  }
}

TEST(Extract, ConfigurationReachesEveryCall) {
  TempDir dir;
  const std::string config = dir.write("config.json", R"({"extension": "mp3", "n": [1, 2]})");
  const RunResult run =
      extract({"--config", config, "-j", "2", dir.write("a.bin"), dir.write("b.bin")});
  EXPECT_EQ(run.status, 0) << run.err;
  Json::Value expected;
  std::istringstream(R"({"extension": "mp3", "n": [1, 2]})") >> expected;
  for (const Json::Value& line : parse_lines(run.out)) {
    EXPECT_EQ(line["attributes"]["config"], expected) << line;
  }
}

// --pretty is the same objects, indented: each ends with a "}" line of its own.
TEST(Extract, PrettyHoldsTheSameObjects) {
  TempDir dir;
  dir.write("a.mp3");
  dir.write("b-fail.mp3");
  dir.write("c-throw.mp3");
  dir.write("d-badutf8.mp3");
  const RunResult compact = extract({"-j", "1", dir.path()});
  const RunResult pretty = extract({"-j", "1", "--pretty", dir.path()});
  const auto expected = parse_lines(compact.out);
  ASSERT_EQ(expected.size(), 4u);
  std::vector<Json::Value> objects;
  std::istringstream in(pretty.out);
  std::string line;
  std::string text;
  while (std::getline(in, line)) {
    text += line + "\n";
    if (line != "}") continue;
    Json::Value value;
    std::istringstream(text) >> value;
    objects.push_back(value);
    text.clear();
  }
  EXPECT_EQ(text, "");
  ASSERT_EQ(objects.size(), expected.size()) << pretty.out;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Worker pids differ between the two runs.
    Json::Value a = objects[i];
    Json::Value b = expected[i];
    if (a["attributes"].isObject()) a["attributes"].removeMember("pid");
    if (b["attributes"].isObject()) b["attributes"].removeMember("pid");
    EXPECT_EQ(a, b);
  }
  EXPECT_NE(pretty.out.find("{\n  \"path\": "), std::string::npos) << pretty.out;
  EXPECT_EQ(pretty.status, compact.status);
}

TEST(Extract, TableShowsOneRowPerFile) {
  TempDir dir;
  const std::string good = dir.write("a.mp3");
  const std::string bad = dir.write("b-throw-int.mp3");
  const std::string partial = dir.write("c-throw.mp3");
  const std::string odd = dir.write("d\ne.mp3");
  const RunResult run = extract({"--format", "table", good, bad, partial, odd});
  EXPECT_EQ(run.status, 1);
  std::istringstream in(run.out);
  std::vector<std::string> rows;
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 5u) << run.out;
  EXPECT_EQ(rows[0].rfind("STATUS ", 0), 0u);
  EXPECT_NE(rows[0].find(" TITLE "), std::string::npos);
  EXPECT_EQ(rows[1].rfind("ok ", 0), 0u) << rows[1];
  EXPECT_NE(rows[1].find(" a.mp3 "), std::string::npos) << rows[1];  // the title
  EXPECT_EQ(rows[2].rfind("error ", 0), 0u) << rows[2];
  // A failure's short reason, not the whole text of the exception.
  EXPECT_NE(rows[2].find(" exception "), std::string::npos) << rows[2];
  EXPECT_EQ(rows[2].find("unknown exception"), std::string::npos) << rows[2];
  // What was written before an exception is shown as a success's is.
  EXPECT_EQ(rows[3].rfind("partial ", 0), 0u) << rows[3];
  EXPECT_NE(rows[3].find(" written before the throw "), std::string::npos) << rows[3];
  // Every row ends in its path; a newline in a name is blanked so that the row stays one line.
  EXPECT_EQ(rows[1].substr(rows[1].size() - good.size()), good);
  EXPECT_EQ(rows[2].substr(rows[2].size() - bad.size()), bad);
  EXPECT_EQ(rows[3].substr(rows[3].size() - partial.size()), partial);
  EXPECT_EQ(rows[4].substr(rows[4].size() - odd.size()), dir.path() + "/d e.mp3");
}

// The sandbox is entered in every worker: a file the plug-in tries to create stays uncreated,
// unless --no-sandbox.
TEST(Extract, WorkersRunInTheSandbox) {
  TempDir dir;
  const std::string file = dir.write("write.mp3");
  for (const bool sandbox : {true, false}) {
    std::vector<std::string> args = {file};
    if (!sandbox) args.push_back("--no-sandbox");
    const RunResult run = extract(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = parse_lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["attributes"]["wrote"].asBool(), !sandbox) << lines[0];
    unlink((file + ".written").c_str());
  }
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the temporary folder
  int status;
  const char* message;  // expected on stderr
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class ExtractStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExtractStatus, ExitStatusAndMessage) {
  const StatusCase& c = GetParam();
  TempDir dir;
  dir.write("a.mp3");
  dir.write("not-a-library.so", "text");
  dir.write("config.json", "{\"a\": ");
  dir.write("list.json", "[1]");
  dir.write("extra.json", "{\"a\": 1} junk");
  dir.write("folder.json/a", "");
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    std::string expanded = arg;
    if (expanded.rfind('@', 0) == 0) expanded = dir.path() + expanded.substr(1);
    args.push_back(expanded);
  }
  const RunResult run = run_program(kProgram, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  if (c.status == 2) {
    EXPECT_EQ(run.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractStatus,
    testing::Values(
        StatusCase{"AllOk", {"--plugin", TEST_PLUGIN, "@"}, 0, " ok, 0 failed"},
        StatusCase{"OneMissing", {"--plugin", TEST_PLUGIN, "@", "@/missing"}, 1, " ok, 1 failed"},
        StatusCase{"PluginMissing", {"--plugin", "@/missing.so", "@"}, 2, "cannot load plug-in "},
        StatusCase{
            "PluginNotALibrary", {"--plugin", "@/not-a-library.so", "@"}, 2, "not-a-library.so: "},
        StatusCase{
            "PluginWithoutGetMeta", {"--plugin", NO_ENTRY_PLUGIN, "@"}, 2, "has no GetMeta: "},
        StatusCase{"ConfigNotJson",
                   {"--plugin", TEST_PLUGIN, "--config", "@/config.json", "@"},
                   2,
                   "config.json is not valid JSON"},
        StatusCase{"ConfigNotObject",
                   {"--plugin", TEST_PLUGIN, "--config", "@/list.json", "@"},
                   2,
                   "must be a JSON object"},
        StatusCase{"ConfigTrailingText",
                   {"--plugin", TEST_PLUGIN, "--config", "@/extra.json", "@"},
                   2,
                   "extra.json is not valid JSON"},
        StatusCase{"ConfigFolder",
                   {"--plugin", TEST_PLUGIN, "--config", "@/folder.json", "@"},
                   2,
                   "folder.json is a folder"},
        StatusCase{"ConfigMissing",
                   {"--plugin", TEST_PLUGIN, "--config", "@/none.json", "@"},
                   2,
                   "cannot read configuration"},
        StatusCase{"NoPath", {"--plugin", TEST_PLUGIN}, 2, "no PATH given"},
        StatusCase{"PathsAndStdin", {"--plugin", TEST_PLUGIN, "--stdin", "@"}, 2, "not both"},
        StatusCase{"ZeroJobs", {"--plugin", TEST_PLUGIN, "-j", "0", "@"}, 2, "-j wants"},
        StatusCase{
            "ShardZero", {"--plugin", TEST_PLUGIN, "--shard", "0/2", "@"}, 2, "--shard wants"},
        StatusCase{
            "ShardPastCount", {"--plugin", TEST_PLUGIN, "--shard", "3/2", "@"}, 2, "--shard wants"},
        StatusCase{"TimeoutNotANumber",
                   {"--plugin", TEST_PLUGIN, "--timeout", "soon", "@"},
                   2,
                   "--timeout wants"},
        StatusCase{"TimeoutPastTheLimit",
                   {"--plugin", TEST_PLUGIN, "--timeout", "99999999999", "@"},
                   2,
                   "--timeout wants seconds from 0 (none) to 1000000, not '99999999999'"},
        StatusCase{
            "UnknownFormat", {"--plugin", TEST_PLUGIN, "--format", "xml", "@"}, 2, "--format is"},
        StatusCase{"PrettyTable",
                   {"--plugin", TEST_PLUGIN, "--pretty", "--format", "table", "@"},
                   2,
                   "--pretty is for JSON"},
        StatusCase{"UnknownOption",
                   {"--plugin", TEST_PLUGIN, "--bogus", "@"},
                   2,
                   "unknown option --bogus"},
        StatusCase{
            "UnknownShortOption", {"--plugin", TEST_PLUGIN, "-qx", "@"}, 2, "unknown option -x\n"},
        StatusCase{"FlagWithValue",
                   {"--plugin", TEST_PLUGIN, "--quiet=yes", "@"},
                   2,
                   "option --quiet takes no value ('--quiet=yes')"},
        StatusCase{"AbbreviatedFlagWithValue",
                   {"--plugin", TEST_PLUGIN, "--no-s=1", "@"},
                   2,
                   "option --no-sandbox takes no value ('--no-s=1')"},
        StatusCase{"AmbiguousOption",
                   {"--plugin", TEST_PLUGIN, "--s", "1/2", "@"},
                   2,
                   "option --s is ambiguous: --stdin, --shard, --skip-unsupported, --search, "
                   "--settle, --syslog"},
        StatusCase{"OptionWithoutValue", {"--plugin"}, 2, "option --plugin needs a value"},
        StatusCase{"LongOptionWithoutValue",
                   {"--plugin", TEST_PLUGIN, "@", "--jobs"},
                   2,
                   "option --jobs needs a value"},
        StatusCase{"Help", {"--help"}, 0, ""}),
    [](const testing::TestParamInfo<StatusCase>& param) { return std::string(param.param.name); });

TEST(Extract, HelpDescribesEveryOption) {
  const RunResult run = run_program(kProgram, {"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option :
       {"--stdin", "-0", "--plugin", "--config", "-j", "--timeout", "--max-memory", "--pretty",
        "--format", "--quiet", "--shard", "--no-sandbox", "--syslog", "--list-attributes",
        "--version", "\"extension\"", "Exit status"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST(Extract, SummaryCountsKindsAndFailuresByReason) {
  TempDir dir;
  dir.write("a.mp3");
  dir.write("b-throw.mp3");
  dir.write("c-fail.mp3");
  dir.write("d-fail.txt");
  const RunResult run = extract({dir.path(), dir.path() + "/gone.mp3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("5 paths in "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("1 ok, 3 failed, 1 unsupported"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("by kind: audio: 4, other: 1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("failures: exception: 1, not-found: 2\n"), std::string::npos) << run.err;
  const auto lines = parse_lines(run.out);
  ASSERT_EQ(lines.size(), 5u);
  const char* reasons[] = {nullptr, "exception", "not-found", "unsupported", "not-found"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].isMember("reason"), reasons[i] != nullptr) << lines[i];
    if (reasons[i] != nullptr) {
      EXPECT_EQ(lines[i]["reason"].asString(), reasons[i]) << lines[i];
    }
  }
}

// Files of no known kind are reported, but fail nothing; --kind and --skip-unsupported leave
// the files not asked for out altogether.
TEST(Extract, UnsupportedFilesAndKindFilters) {
  TempDir dir;
  const std::string song = dir.write("a.mp3");
  const std::string photo = dir.write("b.jpg");
  const std::string text = dir.write("notes-fail.txt");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{}, {song, photo, text}},
      {{"--skip-unsupported"}, {song, photo}},
      {{"--kind", "photo"}, {photo}},
      {{"--kind", "audio,photo"}, {song, photo}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(dir.path());
    const RunResult run = extract(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(paths_of(parse_lines(run.out)), c.paths) << testing::PrintToString(c.options);
  }
  EXPECT_EQ(extract({"--kind", "music", dir.path()}).status, 2);
}

// What one call leaves in errno, or writes before it throws, must not be lost or leak: a line
// depends on its file alone, whatever the worker ran before it.
TEST(Extract, EachCallStartsCleanAndKeepsWhatItWrote) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(dir.write(std::to_string(i) + (i % 2 == 0 ? "-stale.mp3" : "-report.mp3")));
  }
  const std::string thrower = dir.write("9-throw.mp3");
  std::string outputs[2];
  for (const int jobs : {1, 6}) {
    const RunResult run = extract({"--quiet", "-j", std::to_string(jobs), dir.path()});
    std::string& out = outputs[jobs == 1 ? 0 : 1];
    for (Json::Value line : parse_lines(run.out)) {
      if (line["attributes"].isObject()) line["attributes"].removeMember("pid");
      out += Json::FastWriter().write(line);
    }
    const auto lines = parse_lines(run.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1]["log"][0].asString(), "test-plugin: report " + paths[1]) << lines[1];
    EXPECT_EQ(lines[6]["reason"].asString(), "exception");
    EXPECT_EQ(lines[6]["error"].asString(), "cannot parse " + thrower);
    EXPECT_EQ(lines[6]["attributes"]["DAXIMDTitle"].asString(), "written before the throw")
        << lines[6];
    EXPECT_FALSE(lines[6].isMember("result")) << lines[6];
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// A caller that closed standard input, output or error gets a run that ends, not a program that
// forks workers for ever.
TEST(Extract, ClosedStandardStreamsEndTheRun) {
  TempDir dir;
  const std::string song = dir.write("a.mp3");
  for (const char* closing : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    const RunResult run =
        run_program("/bin/sh", {"-c", "timeout 20 '" + kProgram + "' --plugin '" + kPlugin + "' '" +
                                          song + "' " + closing + "; echo \"status $?\" >&2"});
    EXPECT_NE(run.err.find("status 0"), std::string::npos) << closing << ": " << run.err;
  }
  const RunResult open_out = run_program(
      "/bin/sh", {"-c", "'" + kProgram + "' --plugin '" + kPlugin + "' '" + song + "' <&-"});
  EXPECT_EQ(open_out.status, 0) << open_out.err;
  EXPECT_EQ(parse_lines(open_out.out).size(), 1u);
}

// A plug-in whose workers end before answering, one after another, stops the run with a clear
// message instead of a worker forked for each file.
TEST(Extract, WorkersThatKeepEndingStopTheRun) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.write(std::to_string(i) + "-exit.mp3");
  const RunResult run = extract({"-j", "1", dir.path()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("3 workers in a row ended before their first file"), std::string::npos)
      << run.err;
}

// A reader that stops early ends the run quietly, as with any filter.
TEST(Extract, ClosedPipeEndsTheRunQuietly) {
  TempDir dir;
  numbered_files(dir, 3000);
  const RunResult run =
      run_program("/bin/bash", {"-c", "set -o pipefail; '" + kProgram + "' --plugin '" + kPlugin +
                                          "' '" + dir.path() + "' | head -1 >/dev/null"});
  EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(Extract, TooManyJobsAreCapped) {
  TempDir dir;
  numbered_files(dir, 3);
  const RunResult run = extract({"-j", "4096", dir.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("-j 4096: using "), std::string::npos) << run.err;
  EXPECT_EQ(parse_lines(run.out).size(), 3u);
}

// On a terminal, a progress line; elsewhere, none.
TEST(Extract, ProgressOnlyOnATerminal) {
  TempDir dir;
  numbered_files(dir, 20);
  dir.write("010-fail.txt");
  TempDir out_dir;
  const std::string out_file = out_dir.path() + "/out.jsonl";
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen(out_file.c_str(), "w", stdout);
    execl(kProgram.c_str(), kProgram.c_str(), "--plugin", kPlugin.c_str(), dir.path().c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string terminal;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;
  EXPECT_NE(terminal.find("/21 files, "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" files/s, ETA "), std::string::npos) << terminal;
  // The plug-in's line starts a line of its own: the progress line is cleared before it.
  const size_t line = terminal.find("daxi-extract: test-plugin: no kind for ");
  ASSERT_NE(line, std::string::npos) << terminal;
  EXPECT_TRUE(line == 0 || terminal.compare(line - 4, 4, "\r\033[K") == 0 ||
              terminal[line - 1] == '\n')
      << testing::PrintToString(terminal.substr(line > 40 ? line - 40 : 0, 80));

  const RunResult piped = extract({dir.path()});
  EXPECT_EQ(piped.err.find("files/s, ETA"), std::string::npos) << piped.err;
}

}  // namespace
