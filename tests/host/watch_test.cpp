// Watch mode on real folders with real inotify: what happens to files reaches the index, bursts
// are read once, moves keep rows, lost events are found again, and a stop leaves a whole index.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "run_program.h"
#include "sqlite_rows.h"
#include "staged_program.h"
#include "test_files.h"
#include "watching.h"

namespace {

using test_support::operator<<;

const std::string kProgram = DAXI_EXTRACT;
const std::string kPlugin = TEST_PLUGIN;

// The rows of an index, by path.
std::vector<std::pair<std::string, int64_t>> rows(const std::string& db) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& row :
       query_while_written(db, "SELECT CAST(path AS TEXT), id FROM files ORDER BY path")) {
    out.emplace_back(row[0], std::stoll(row[1]));
  }
  return out;
}

bool has_row(const std::string& db, const std::string& path) {
  for (const auto& [p, id] : rows(db)) {
    if (p == path) return true;
  }
  return false;
}

std::set<std::string> paths_of(const std::string& db) {
  std::set<std::string> paths;
  for (const auto& [p, id] : rows(db)) paths.insert(p);
  return paths;
}

// The rows of files that were not read whole, with their reasons: "" when every file was.
std::string not_read(const std::string& db) {
  return run_program("/usr/bin/sqlite3",
                     {"-cmd", ".timeout 10000", db,
                      "SELECT path_text, reason FROM files WHERE result IS NOT 1"})
      .out;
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
  Watching watch(kProgram, kPlugin, dir, {"--settle", "0", root});
  ASSERT_TRUE(watch.ready()) << watch.err();
  write_file(root + "/sub/b.mp3", "x");
  ASSERT_TRUE(eventually([&] { return has_row(watch.db(), root + "/sub/b.mp3"); })) << watch.err();
  EXPECT_EQ(watch.stop(), 0);
}

TEST(Watch, FollowsWhatHappensToFilesAndFolders) {
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/old.mp3");
  Watching watch(kProgram, kPlugin, dir, {"--settle", "0.5", root});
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
  Watching watch(kProgram, kPlugin, dir, {"--timeout", "3", "--settle", "0", root});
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
// scanned from time to time, and the message names the namespace's limit, which raising the
// system's would not lift.
TEST(Watch, PastTheWatchLimitFoldersAreScanned) {
  if (!shell("unshare -U -r true 2>/dev/null")) GTEST_SKIP() << "no user namespaces here";
  TempDir dir;
  const std::string root = dir.file("root");
  for (const char* folder : {"a", "b", "c", "d"})
    dir.write(std::string("root/") + folder + "/x.mp3");
  Watching watch(kProgram, kPlugin, dir, {"--rescan", "1", "--no-sandbox", root},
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
  Watching watch(kProgram, kPlugin, dir, {"-j", "1", "--rescan", "1", present, later});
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
  Watching watch(kProgram, kPlugin, dir, {"-j", "2", root});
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

// The index deleted or replaced (an older copy put back) under a running watch: the watch opens
// what is at the path now, or a new index, scans into it, and stays its one writer. Its folder is
// watched whether or not a root holds it.
struct ReplacedIndexCase {
  const char* name;
  bool inside_root;  // the index is in the watched root
  bool older_copy;   // put in its place, rather than deleted
  bool alone;        // deleted without its log and shared memory
};

class WatchIndexReplaced : public testing::TestWithParam<ReplacedIndexCase> {};

TEST_P(WatchIndexReplaced, IsOpenedAgainAndScanned) {
  const ReplacedIndexCase& c = GetParam();
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/a.mp3");
  const std::string db = c.inside_root ? root + "/index.db" : dir.file("index.db");
  const std::string older = dir.file("older.db");
  ASSERT_EQ(run_program(kProgram, {"--plugin", kPlugin, "--index", older, root}).status, 0);
  Watching watch(kProgram, kPlugin, dir, {"--settle", "0", root}, {}, db);
  ASSERT_TRUE(watch.ready()) << watch.err();
  write_file(root + "/b.mp3", "x");
  ASSERT_TRUE(eventually([&] { return has_row(db, root + "/b.mp3"); })) << watch.err();

  if (c.older_copy) {
    ASSERT_EQ(std::rename(older.c_str(), db.c_str()), 0);
  } else {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (*suffix == '\0' || !c.alone) std::filesystem::remove(db + suffix);
    }
  }
  ASSERT_TRUE(eventually([&] {
    return watch.err().find(db + ": the index file was deleted or replaced") != std::string::npos;
  })) << watch.err();
  const std::set<std::string> both = {root + "/a.mp3", root + "/b.mp3"};
  ASSERT_TRUE(eventually([&] { return paths_of(db) == both; })) << watch.err();

  // Still the one writer of the path, and what happens next reaches the file there.
  const RunResult second = run_program(kProgram, {"--plugin", kPlugin, "--index", db, root});
  EXPECT_EQ(second.status, 75) << second.err;
  EXPECT_NE(second.err.find("another daxi-extract is writing this index"), std::string::npos)
      << second.err;
  write_file(root + "/c.mp3", "x");
  std::filesystem::remove(root + "/a.mp3");
  const std::set<std::string> now = {root + "/b.mp3", root + "/c.mp3"};
  EXPECT_TRUE(eventually([&] { return paths_of(db) == now; })) << watch.err();
  EXPECT_EQ(checked(db), "ok\n");
  EXPECT_EQ(watch.stop(), 0) << watch.err();
  EXPECT_EQ(paths_of(db), now);
  EXPECT_EQ(checked(db), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchIndexReplaced,
    testing::Values(ReplacedIndexCase{"Deleted", false, false, false},
                    ReplacedIndexCase{"DeletedInsideTheRoot", true, false, false},
                    ReplacedIndexCase{"DeletedWithoutItsLog", false, false, true},
                    ReplacedIndexCase{"OlderCopyPutBack", false, true, false},
                    ReplacedIndexCase{"OlderCopyPutBackInsideTheRoot", true, true, false}),
    CaseName());

// An index inside a watched root is never read, nor its log or shared memory, however often it
// commits: the disk may idle.
TEST(Watch, AnIndexInsideARootIsNotRead) {
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/a.mp3");
  const std::string db = root + "/index.db";
  Watching watch(kProgram, kPlugin, dir, {"--settle", "0.2", root}, {}, db);
  ASSERT_TRUE(watch.ready()) << watch.err();
  for (int i = 0; i < 5; ++i) {
    write_file(root + "/" + std::to_string(i) + ".mp3", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(eventually([&] { return rows(db).size() == 6; })) << watch.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_EQ(watch.reads_of(db + suffix), 0) << suffix;
  }
  EXPECT_EQ(rows(db).size(), 6u);
  EXPECT_EQ(watch.stop(), 0) << watch.err();
}

// A root that now resolves elsewhere (swapped for a link, for another folder, mounted over) is
// a new root: its files are read by workers that may read them, it is watched, and the rows of
// files no longer under it go.
struct SwappedRootCase {
  const char* name;
  bool needs_root;
  // Makes the root the other tree, whose files (made after it, for a mount) are new-read.mp3;
  // returns where the root's files are now.
  std::function<std::string(const TempDir& dir)> swap;
  std::vector<std::string> args;  // what finds the change: events, or the look at the roots
  // The index is root/index.db, which goes with the root: a new one is made at that path.
  bool index_inside = false;
};

class WatchRootSwapped : public testing::TestWithParam<SwappedRootCase> {};

TEST_P(WatchRootSwapped, IsFollowedAsANewRoot) {
  const SwappedRootCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/old-read.mp3");
  dir.write("elsewhere/new-read.mp3");
  std::vector<std::string> args = {"-j", "1", "--settle", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(root);
  std::string now;
  {
    Watching watch(kProgram, kPlugin, dir, args, {}, c.index_inside ? root + "/index.db" : "");
    ASSERT_TRUE(watch.ready()) << watch.err();
    ASSERT_TRUE(has_row(watch.db(), root + "/old-read.mp3"));
    now = c.swap(dir);
    const std::set<std::string> swapped = {now + "/new-read.mp3"};
    ASSERT_TRUE(eventually([&] { return paths_of(watch.db()) == swapped; }))
        << watch.err() << not_read(watch.db());
    write_file(now + "/later-read.mp3", "x");
    ASSERT_TRUE(eventually([&] { return has_row(watch.db(), now + "/later-read.mp3"); }))
        << watch.err();
    EXPECT_EQ(not_read(watch.db()), "") << watch.err();
    EXPECT_EQ(watch.stop(), 0) << watch.err();
    EXPECT_EQ(checked(watch.db()), "ok\n");
  }
  if (c.needs_root) umount2(root.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, WatchRootSwapped,
    testing::Values(
        SwappedRootCase{"ForALink",
                        false,
                        [](const TempDir& d) {
                          std::filesystem::rename(d.file("root"), d.file("root.old"));
                          std::filesystem::create_directory_symlink("elsewhere", d.file("root"));
                          return std::filesystem::canonical(d.file("elsewhere")).string();
                        },
                        {}},
        SwappedRootCase{"ForAnotherFolder",
                        false,
                        [](const TempDir& d) {
                          std::filesystem::rename(d.file("root"), d.file("root.old"));
                          std::filesystem::rename(d.file("elsewhere"), d.file("root"));
                          return d.file("root");
                        },
                        {}},
        SwappedRootCase{"ForALinkWithTheIndexInside",
                        false,
                        [](const TempDir& d) {
                          std::filesystem::rename(d.file("root"), d.file("root.old"));
                          std::filesystem::create_directory_symlink("elsewhere", d.file("root"));
                          return std::filesystem::canonical(d.file("elsewhere")).string();
                        },
                        {},
                        true},
        SwappedRootCase{"ForAnotherFolderWithTheIndexInside",
                        false,
                        [](const TempDir& d) {
                          std::filesystem::rename(d.file("root"), d.file("root.old"));
                          std::filesystem::rename(d.file("elsewhere"), d.file("root"));
                          return d.file("root");
                        },
                        {},
                        true},
        // No event tells of a mount: the roots are looked at every --rescan seconds.
        SwappedRootCase{"MountedOver",
                        true,
                        [](const TempDir& d) {
                          EXPECT_EQ(mount("tmpfs", d.file("root").c_str(), "tmpfs", 0, "size=1m"),
                                    0);
                          d.write("root/new-read.mp3");
                          return d.file("root");
                        },
                        {"--rescan", "1"}}),
    CaseName());

// A file made while its folder could not be read is read once the folder can be again (its
// permissions changed): at once, not at the next --rescan. Run as nobody, whom permissions bind.
struct LockedFolderCase {
  const char* name;
  bool locked_from_start;  // else locked while watched
};

class WatchLockedFolder : public testing::TestWithParam<LockedFolderCase> {};

TEST_P(WatchLockedFolder, IsScannedOnceReadable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as nobody";
  TempDir dir;
  const std::string root = dir.file("root");
  const std::string locked = root + "/locked";
  dir.write("root/a.mp3");
  dir.write("root/locked/b-read.mp3");
  static const StagedProgram staged(kProgram);
  ASSERT_TRUE(shell("chown -R 65534:65534 '" + dir.path() + "'"));
  if (const std::string why = staged.unreachable_by("65534", dir.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (GetParam().locked_from_start) {
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  }
  Watching watch(staged.program(), staged.add(kPlugin), dir, {"--settle", "0", root},
                 StagedProgram::as_user("65534"));
  ASSERT_TRUE(watch.ready()) << watch.err();
  if (!GetParam().locked_from_start) {
    ASSERT_TRUE(has_row(watch.db(), locked + "/b-read.mp3"));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  }
  // Past the first look at unwatched folders, which comes right after the watch is on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  write_file(locked + "/c-read.mp3", "x");
  ASSERT_EQ(chown((locked + "/c-read.mp3").c_str(), 65534, 65534), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
  const std::set<std::string> all = {root + "/a.mp3", locked + "/b-read.mp3",
                                     locked + "/c-read.mp3"};
  ASSERT_TRUE(eventually([&] { return paths_of(watch.db()) == all; })) << watch.err();
  EXPECT_TRUE(eventually([&] { return not_read(watch.db()).empty(); })) << not_read(watch.db());
  // And watched from then on.
  write_file(locked + "/d-read.mp3", "x");
  ASSERT_EQ(chown((locked + "/d-read.mp3").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(eventually([&] { return has_row(watch.db(), locked + "/d-read.mp3"); }))
      << watch.err();
  EXPECT_EQ(watch.stop(), 0) << watch.err();
  EXPECT_EQ(checked(watch.db()), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchLockedFolder,
                         testing::Values(LockedFolderCase{"LockedFromTheStart", true},
                                         LockedFolderCase{"LockedWhileWatched", false}),
                         CaseName());

// A full disk in watch mode ends the program with the status of a failure that passes by itself,
// which the service restarts after; what was committed stays whole.
TEST(Watch, AFullDiskEndsWithTheTransientStatus) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const std::string root = dir.file("root");
  for (int i = 0; i < 3000; ++i) {
    dir.write("root/" + std::to_string(i) + "-" + std::string(100, 'n') + ".mp3");
  }
  const std::string small = dir.file("small");
  std::filesystem::create_directory(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k"), 0);
  {
    Watching watch(kProgram, kPlugin, dir, {root}, {}, small + "/index.db");
    EXPECT_EQ(watch.ended(60), 75) << watch.err();
    EXPECT_NE(watch.err().find(small + "/index.db: cannot "), std::string::npos) << watch.err();
    EXPECT_NE(watch.err().find("the disk is full"), std::string::npos) << watch.err();
    EXPECT_EQ(checked(watch.db()), "ok\n");
  }
  umount2(small.c_str(), MNT_DETACH);
}

// An edit that keeps the size and puts the modification time back (a tag editor that keeps the
// file's time, rsync -t of an edited copy) changes only the change time, and is read again.
TEST(Watch, AnEditWithTheTimePutBackIsReadAgain) {
  TempDir dir;
  const std::string song = dir.write("root/song.mp3", "before");
  struct stat st {};
  ASSERT_EQ(stat(song.c_str(), &st), 0);
  // Both steps within the settle time: one event to read for, after the time is back.
  Watching watch(kProgram, kPlugin, dir, {"--settle", "0.5", dir.file("root")});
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
