// Watch mode on real folders with real inotify: what happens to files reaches the index, bursts
// are read once, moves keep rows, lost events are found again, and a stop leaves a whole index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "test_files.h"

namespace {

const std::string kProgram = DAXI_EXTRACT;
const std::string kPlugin = TEST_PLUGIN;

// The rows of an index, by path, read with SQLite itself.
std::vector<std::pair<std::string, int64_t>> rows(const std::string& db) {
  std::vector<std::pair<std::string, int64_t>> out;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return out;
  }
  sqlite3_busy_timeout(handle, 5000);
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT CAST(path AS TEXT), id FROM files ORDER BY path", -1,
                         &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                       sqlite3_column_int64(select, 1));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(handle);
  return out;
}

bool has_row(const std::string& db, const std::string& path) {
  for (const auto& [p, id] : rows(db)) {
    if (p == path) return true;
  }
  return false;
}

int64_t row_id(const std::string& db, const std::string& path) {
  for (const auto& [p, id] : rows(db)) {
    if (p == path) return id;
  }
  return -1;
}

// SQLite's own check of the database, and FTS5's of the full-text index against the files, which
// the program keeps in step by hand at every change of a row: "ok" when both hold.
std::string checked(const std::string& db) {
  const RunResult check = run_program(
      "/usr/bin/sqlite3", {"-cmd", ".timeout 10000", db, "PRAGMA integrity_check",
                           "INSERT INTO search(search, rank) VALUES ('integrity-check', 1)"});
  return check.status == 0 ? check.out + check.err : "sqlite3 failed: " + check.err;
}

// Waits for a condition that the program reaches by itself; false if it never does.
bool eventually(const std::function<bool()>& condition, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// daxi-extract --index --watch in the background, its output in files.
class Watching {
 public:
  Watching(const TempDir& dir, const std::vector<std::string>& args,
           const std::vector<std::string>& prefix = {})
      : db_(dir.file("index.db")), out_(dir.file("out.jsonl")), err_(dir.file("err.txt")) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {kProgram, "--plugin", kPlugin, "--index", db_, "--watch", "--print",
                             "--priority", "normal"});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      std::vector<char*> pointers;
      for (std::string& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~Watching() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Once the first scan is done and the watch is on.
  bool ready() const {
    return eventually([&] { return err().find("watching ") != std::string::npos; });
  }
  // Sends the signal and returns the exit status, or -1 when it did not end in time.
  int stop(int signal = SIGTERM) {
    kill(pid_, signal);
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string err() const { return read_file(err_); }
  // The lines printed for a path: one per time it was read.
  int reads_of(const std::string& path) const {
    int count = 0;
    for (const Json::Value& line : parse_lines(read_file(out_))) {
      count += line["path"].asString() == path ? 1 : 0;
    }
    return count;
  }
  const std::string& db() const { return db_; }
  pid_t pid() const { return pid_; }

 private:
  std::string db_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

void append(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "a");
  ASSERT_NE(file, nullptr) << path;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// Links to folders above (a loop, as NAS shares hold) are watched once and walked once: the
// watch gets ready, and a file written below is read.
TEST(Watch, FolderLinksAboveAreWalkedOnce) {
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/sub/a.mp3", "x");
  std::filesystem::create_directory_symlink("..", root + "/sub/up");
  std::filesystem::create_directory_symlink(".", root + "/sub/here");
  Watching watch(dir, {"--settle", "0", root});
  ASSERT_TRUE(watch.ready()) << watch.err();
  write_file(root + "/sub/b.mp3", "x");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/sub/b.mp3"); })) << watch.err();
  EXPECT_EQ(watch.stop(), 0);
}

TEST(Watch, FollowsWhatHappensToFilesAndFolders) {
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/old.mp3");
  Watching watch(dir, {"--settle", "0.5", root});
  ASSERT_TRUE(watch.ready()) << watch.err();
  EXPECT_TRUE(has_row(watch.db(), root + "/old.mp3"));

  // Written in several steps, each sooner than the settle time: read once, when done.
  const std::string song = root + "/song.mp3";
  for (int i = 0; i < 5; ++i) {
    append(song, "part ");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), song); })) << watch.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(watch.reads_of(song), 1);

  // A folder with files made before its watch could be set.
  std::filesystem::create_directories(root + "/new/deeper");
  write_file(root + "/new/deeper/early.mp3", "x");
  write_file(root + "/new/early.jpg", "x");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/new/deeper/early.mp3"); }));
  EXPECT_TRUE(eventually([&] { return has_row(watch.db(), root + "/new/early.jpg"); }));

  // Renamed within the roots: the same row under the new path, not read again.
  const int64_t id = row_id(watch.db(), song);
  std::filesystem::rename(song, root + "/new/renamed.mp3");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/new/renamed.mp3"); }));
  EXPECT_EQ(row_id(watch.db(), root + "/new/renamed.mp3"), id);
  EXPECT_FALSE(has_row(watch.db(), song));
  std::filesystem::rename(root + "/new", root + "/moved");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/moved/renamed.mp3"); }));
  EXPECT_EQ(row_id(watch.db(), root + "/moved/renamed.mp3"), id);
  EXPECT_EQ(watch.reads_of(root + "/moved/renamed.mp3"), 0);
  EXPECT_EQ(checked(watch.db()), "ok\n");

  // Moved out of the roots, or deleted: the rows go.
  std::filesystem::rename(root + "/moved", dir.file("outside"));
  std::filesystem::remove(root + "/old.mp3");
  ASSERT_TRUE(eventually([&] { return rows(watch.db()).empty(); })) << watch.err();
  EXPECT_EQ(checked(watch.db()), "ok\n");

  // The watch still follows the folder moved back in.
  std::filesystem::rename(dir.file("outside"), root + "/back");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/back/deeper/early.mp3"); }));
  write_file(root + "/back/deeper/later.mp3", "x");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/back/deeper/later.mp3"); }));
  EXPECT_EQ(watch.stop(), 0) << watch.err();
  EXPECT_EQ(checked(watch.db()), "ok\n");
}

// Events lost to a full queue are found by scanning again: a flood while the program is busy
// with a file that takes seconds.
TEST(Watch, QueueOverflowScansAgain) {
  TempDir dir;
  const std::string root = dir.file("root");
  std::filesystem::create_directories(root);
  Watching watch(dir, {"--timeout", "3", "--settle", "0", root});
  ASSERT_TRUE(watch.ready()) << watch.err();
  write_file(root + "/a-hang.mp3", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int max_events = 16384;
  if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(limit, "%d", &max_events) != 1) max_events = 16384;
    std::fclose(limit);
  }
  const int files = max_events / 2 + 1000;  // each gives a create and a close event
  for (int i = 0; i < files; ++i) write_file(root + "/f" + std::to_string(i) + ".mp3", "");
  // Some 9,000 files, read by the sanitizer build on a busy machine too: a wide bound.
  ASSERT_TRUE(
      eventually([&] { return rows(watch.db()).size() == static_cast<size_t>(files) + 1; }, 120))
      << rows(watch.db()).size() << "\n"
      << watch.err();
  EXPECT_NE(watch.err().find("inotify queue overflow"), std::string::npos) << watch.err();
  EXPECT_EQ(watch.stop(), 0);
}

// Past the watch limit (a low one in a user namespace of our own), the folders not watched are
// named with the limit and scanned from time to time.
TEST(Watch, PastTheWatchLimitFoldersAreScanned) {
  if (!shell("unshare -U -r true 2>/dev/null")) GTEST_SKIP() << "no user namespaces here";
  TempDir dir;
  const std::string root = dir.file("root");
  for (const char* folder : {"a", "b", "c", "d"})
    dir.write(std::string("root/") + folder + "/x.mp3");
  Watching watch(dir, {"--rescan", "1", "--no-sandbox", root},
                 {"unshare", "-U", "-r", "sh", "-c",
                  "echo 2 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
  ASSERT_TRUE(watch.ready()) << watch.err();
  // The namespace's limit, which raising the system's would not lift.
  EXPECT_NE(watch.err().find("(user.max_inotify_watches = 2, this user namespace's); raise it "
                             "with 'sysctl user.max_inotify_watches=N'"),
            std::string::npos)
      << watch.err();
  EXPECT_EQ(rows(watch.db()).size(), 4u);
  for (const char* folder : {"a", "b", "c", "d"}) {
    write_file(root + "/" + folder + "/later.mp3", "x");
  }
  ASSERT_TRUE(eventually([&] { return rows(watch.db()).size() == 8; })) << watch.err();
  EXPECT_EQ(watch.stop(), 0);
}

// A root that is missing (a share not mounted yet) keeps its rows, and once it is there its
// files are read, by workers that may read it.
TEST(Watch, AMissingRootIsFollowedOnceItComes) {
  TempDir dir;
  const std::string present = dir.file("present");
  const std::string later = dir.file("later");
  dir.write("present/a-read.mp3");
  Watching watch(dir, {"-j", "1", "--rescan", "1", present, later});
  ASSERT_TRUE(watch.ready()) << watch.err();
  std::filesystem::create_directories(later + "/sub");
  write_file(later + "/sub/b-read.mp3", "x");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), later + "/sub/b-read.mp3"); }))
      << watch.err();
  write_file(later + "/c-read.mp3", "x");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), later + "/c-read.mp3"); }))
      << watch.err();
  EXPECT_EQ(watch.stop(), 0);
  const RunResult failed = run_program(
      "/usr/bin/sqlite3", {watch.db(), "SELECT count(*) FROM files WHERE result IS NOT 1"});
  EXPECT_EQ(failed.out, "0\n");
}

// SIGTERM in the middle of the first scan: the files in the works finish, what was read is
// committed, the program exits 0, and a run again completes the index.
TEST(Watch, StopMidScanLeavesAWholeIndex) {
  TempDir dir;
  const std::string root = dir.file("root");
  const int files = 1500;
  for (int i = 0; i < files; ++i) dir.write("root/" + std::to_string(i) + "-slow.mp3");
  Watching watch(dir, {"-j", "2", root});
  ASSERT_TRUE(eventually([&] { return !rows(watch.db()).empty(); })) << watch.err();
  EXPECT_EQ(watch.stop(SIGTERM), 0) << watch.err();
  const size_t kept = rows(watch.db()).size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, static_cast<size_t>(files));
  EXPECT_EQ(checked(watch.db()), "ok\n");
  const RunResult again =
      run_program(kProgram, {"--plugin", kPlugin, "--index", watch.db(), "-j", "8", root});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(rows(watch.db()).size(), static_cast<size_t>(files));
  EXPECT_NE(again.err.find(std::to_string(kept) + " unchanged"), std::string::npos) << again.err;
}

// An edit that keeps the size and puts the modification time back (a tag editor that keeps the
// file's time, rsync -t of an edited copy) changes only the change time, and is read again.
TEST(Watch, AnEditWithTheTimePutBackIsReadAgain) {
  TempDir dir;
  const std::string song = dir.write("root/song.mp3", "before");
  struct stat st {};
  ASSERT_EQ(stat(song.c_str(), &st), 0);
  // Both steps within the settle time: one event to read for, after the time is back.
  Watching watch(dir, {"--settle", "0.5", dir.file("root")});
  ASSERT_TRUE(watch.ready()) << watch.err();
  ASSERT_EQ(watch.reads_of(song), 1);
  write_file(song, "after!");
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
  EXPECT_TRUE(eventually([&] { return watch.reads_of(song) == 2; })) << watch.err();
  EXPECT_EQ(watch.stop(), 0);
  EXPECT_EQ(checked(watch.db()), "ok\n");
}

}  // namespace
