// daxi-extract --index on real SQLite databases on disk: re-runs read only what changed, rows of
// gone files go and rows of unreachable ones stay, a kill or a full disk loses nothing committed,
// one writer at a time beside readers, exact bytes of odd paths, and search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "case_name.h"
#include "made_media.h"
#include "run_program.h"
#include "sqlite_rows.h"
#include "staged_program.h"
#include "test_files.h"

namespace {

using test_support::operator<<;

const std::string kProgram = DAXI_EXTRACT;
const std::string kPlugin = TEST_PLUGIN;

// Runs every statement of the text, as a fixture's setup.
void run_sql(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  char* error = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK ||
      sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << db << ": " << sql << ": " << (error ? error : sqlite3_errmsg(handle));
  }
  sqlite3_free(error);
  sqlite3_close(handle);
}

std::string value(const std::string& db, const std::string& sql) {
  const Rows rows = query(db, sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

// What a run keeps of each file, by path, without what changes from run to run (when it was
// indexed, the worker's pid in the stand-in plug-in's attributes).
Rows snapshot(const std::string& db) {
  return query(db,
               "SELECT hex(path), path_text, device, inode, size, mtime_ns, ctime_ns, kind, "
               "result, reason, error, json_remove(attributes, '$.pid'), log, producer "
               "FROM files ORDER BY path");
}

// SQLite's own check of the database, and FTS5's of the full-text index against the files.
void expect_whole(const std::string& db) {
  EXPECT_EQ(value(db, "PRAGMA integrity_check"), "ok") << db;
  EXPECT_EQ(query(db, "INSERT INTO search(search, rank) VALUES ('integrity-check', 1)"), Rows{})
      << db;
}

RunResult index_run(const std::string& db, std::vector<std::string> args,
                    const std::string& plugin = kPlugin) {
  args.insert(args.begin(), {"--plugin", plugin, "--index", db});
  return run_program(kProgram, args);
}

// An index run in the background, its output dropped (standard error kept in `err` when given);
// the caller ends it.
pid_t start_quietly(const std::string& db, std::vector<std::string> args,
                    const std::string& err = "") {
  args.insert(args.begin(), {kProgram, "--plugin", kPlugin, "--index", db});
  return start_program(args, "", err);
}

// Root reads every file, so a test of permissions runs the program as nobody, from a copy that
// nobody can reach, made once.
const StagedProgram& staged() {
  static const StagedProgram copy(kProgram);
  return copy;
}

// Nobody is given the scratch folder: only what it does not own yet, since a chown moves a file's
// change time, which reads the file again.
void give_to_nobody(const TempDir& dir) {
  if (geteuid() != 0) return;
  EXPECT_TRUE(shell("find '" + dir.path() +
                    "' '(' ! -user 65534 -o ! -group 65534 ')' -execdir chown -h 65534:65534 {} "
                    "+"));
}

// Why the program cannot run as nobody over the test's files, or "".
std::string unprivileged_unreachable(const TempDir& dir) {
  if (geteuid() != 0) return "";
  give_to_nobody(dir);
  return staged().unreachable_by("65534", dir.path());
}

RunResult run_unprivileged(const TempDir& dir, std::vector<std::string> args) {
  if (geteuid() != 0) return run_program(kProgram, args);
  give_to_nobody(dir);
  std::replace(args.begin(), args.end(), kPlugin, staged().add(kPlugin));
  return staged().run_as("65534", args);
}

// The file names a --print or --search printed.
std::set<std::string> names_of(const std::string& out) {
  std::set<std::string> names;
  for (const Json::Value& line : parse_lines(out)) {
    const std::string path = line["path"].asString();
    names.insert(path.substr(path.find_last_of('/') + 1));
  }
  return names;
}

// The index's summary line, such as "1 new, 0 changed, 2 unchanged, 0 removed, 0 failed".
std::string counts_of(const std::string& err) {
  const size_t at = err.find(".db: ");
  return at == std::string::npos ? "" : err.substr(at + 5, err.find('\n', at) - at - 5);
}

void set_mtime(const std::string& path, const timespec& mtime) {
  const timespec times[2] = {mtime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// One change to a tree of a.mp3, b.mp3 and c.mp3 between two runs.
struct RerunCase {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& db)> change;
  std::vector<std::string> args;  // of the second run
  std::set<std::string> read;     // the files the second run reads
  const char* counts;
};

class IndexRerun : public testing::TestWithParam<RerunCase> {};

TEST_P(IndexRerun, ReadsOnlyWhatChangedAndEndsAsAFreshIndex) {
  const RerunCase& c = GetParam();
  TempDir dir;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) dir.write(std::string("tree/") + name, name);
  const std::string db = dir.file("index.db");
  const std::string tree = dir.file("tree");
  const RunResult first = index_run(db, {tree});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(counts_of(first.err), "3 new, 0 changed, 0 unchanged, 0 removed, 0 failed");

  c.change(dir, db);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--print", tree});
  const std::string plugin =
      std::filesystem::exists(dir.file("other.so")) ? dir.file("other.so") : kPlugin;
  const RunResult second = index_run(db, args, plugin);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(names_of(second.out), c.read) << second.out;
  EXPECT_EQ(counts_of(second.err), c.counts) << second.err;
  expect_whole(db);

  // The same as an index made from nothing of the tree as it now is.
  const std::string fresh = dir.file("fresh.db");
  ASSERT_EQ(index_run(fresh, {tree}, plugin).status, 0);
  EXPECT_EQ(snapshot(db), snapshot(fresh));
}

const timespec kLongAgo = {1, 0};

void touch_keeping_size(const TempDir& dir, const std::string&) {
  const std::string b = dir.file("tree/b.mp3");
  timespec mtime = mtime_of(b);
  mtime.tv_nsec = (mtime.tv_nsec + 1) % 1000000000;  // one nanosecond off is a change
  write_file(b, "B.mp3");
  set_mtime(b, mtime);
}

// A tag editor that keeps the file's time, or touch -d: only the change time tells.
void edit_putting_the_time_back(const TempDir& dir, const std::string&) {
  const std::string b = dir.file("tree/b.mp3");
  const timespec mtime = mtime_of(b);
  write_file(b, "B.mp3");
  set_mtime(b, mtime);
}

void grow_keeping_mtime(const TempDir& dir, const std::string&) {
  const std::string b = dir.file("tree/b.mp3");
  const timespec mtime = mtime_of(b);
  write_file(b, "b.mp3 and more");
  set_mtime(b, mtime);
}

void replace_by_another_inode(const TempDir& dir, const std::string&) {
  const std::string b = dir.file("tree/b.mp3");
  const std::string copy = dir.write("tree/.b.tmp", "b.mp3");
  set_mtime(copy, mtime_of(b));
  ASSERT_EQ(std::rename(copy.c_str(), b.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IndexRerun,
    testing::Values(RerunCase{"Unchanged",
                              [](const TempDir&, const std::string&) {},
                              {},
                              {},
                              "0 new, 0 changed, 3 unchanged, 0 removed, 0 failed"},
                    RerunCase{"NewFile",
                              [](const TempDir& d, const std::string&) { d.write("tree/d.mp3"); },
                              {},
                              {"d.mp3"},
                              "1 new, 0 changed, 3 unchanged, 0 removed, 0 failed"},
                    RerunCase{"SameSizeNewMtime",
                              touch_keeping_size,
                              {},
                              {"b.mp3"},
                              "0 new, 1 changed, 2 unchanged, 0 removed, 0 failed"},
                    RerunCase{"SameSizeTimePutBack",
                              edit_putting_the_time_back,
                              {},
                              {"b.mp3"},
                              "0 new, 1 changed, 2 unchanged, 0 removed, 0 failed"},
                    RerunCase{"SameMtimeNewSize",
                              grow_keeping_mtime,
                              {},
                              {"b.mp3"},
                              "0 new, 1 changed, 2 unchanged, 0 removed, 0 failed"},
                    RerunCase{"ReplacedByAnotherInode",
                              replace_by_another_inode,
                              {},
                              {"b.mp3"},
                              "0 new, 1 changed, 2 unchanged, 0 removed, 0 failed"},
                    RerunCase{"Removed",
                              [](const TempDir& d, const std::string&) {
                                std::filesystem::remove(d.file("tree/b.mp3"));
                              },
                              {},
                              {},
                              "0 new, 0 changed, 2 unchanged, 1 removed, 0 failed"},
                    RerunCase{"Renamed",
                              [](const TempDir& d, const std::string&) {
                                std::filesystem::rename(d.file("tree/b.mp3"), d.file("tree/e.mp3"));
                              },
                              {},
                              {"e.mp3"},
                              "1 new, 0 changed, 2 unchanged, 1 removed, 0 failed"},
                    // A remount renumbers the device; the rows take the new number without a read.
                    RerunCase{"DeviceRenumbered",
                              [](const TempDir&, const std::string& db) {
                                query(db, "UPDATE files SET device = device + 7");
                              },
                              {},
                              {},
                              "0 new, 0 changed, 3 unchanged, 0 removed, 0 failed"},
                    RerunCase{"AnotherProducer",
                              [](const TempDir& d, const std::string&) {
                                std::filesystem::copy_file(kPlugin, d.file("other.so"));
                              },
                              {},
                              {"a.mp3", "b.mp3", "c.mp3"},
                              "0 new, 3 changed, 0 unchanged, 0 removed, 0 failed"},
                    RerunCase{"Reindex",
                              [](const TempDir&, const std::string&) {},
                              {"--reindex"},
                              {"a.mp3", "b.mp3", "c.mp3"},
                              "0 new, 3 changed, 0 unchanged, 0 removed, 0 failed"},
                    RerunCase{"MtimeSetBack",
                              [](const TempDir& d, const std::string&) {
                                set_mtime(d.file("tree/c.mp3"), kLongAgo);
                              },
                              {},
                              {"c.mp3"},
                              "0 new, 1 changed, 2 unchanged, 0 removed, 0 failed"}),
    CaseName());

// A re-run reads a folder's rows a run at a time: changes past the first runs of a large folder,
// and files whose names sort around a folder beside them ("s.mp3", "s/", "s-x.mp3", "s0.mp3"),
// are told from the unchanged ones as a lookup of each path would.
TEST(Index, ARerunFindsChangesAcrossALargeFoldersRows) {
  TempDir dir;
  const int kFiles = 2500;
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "tree/big/f%04d.mp3", i);
    dir.write(name, name);
  }
  for (const char* file : {"tree/big/s.mp3", "tree/big/s-x.mp3", "tree/big/s0.mp3",
                           "tree/big/s/v.mp3", "tree/big/s/deep/u.mp3", "tree/big/t.mp3"}) {
    dir.write(file, file);
  }
  const std::string db = dir.file("index.db");
  const std::string tree = dir.file("tree");
  const RunResult first = index_run(db, {tree});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(counts_of(first.err), "2506 new, 0 changed, 0 unchanged, 0 removed, 0 failed");

  for (const char* file :
       {"tree/big/f1500.mp3", "tree/big/f2400.mp3", "tree/big/s.mp3", "tree/big/s/v.mp3"}) {
    dir.write(file, std::string(file) + " changed");
  }
  dir.write("tree/big/f1500a.mp3");
  std::filesystem::remove(dir.file("tree/big/f0500.mp3"));
  std::filesystem::remove(dir.file("tree/big/s-x.mp3"));
  const RunResult second = index_run(db, {"--print", tree});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(names_of(second.out),
            (std::set<std::string>{"f1500.mp3", "f1500a.mp3", "f2400.mp3", "s.mp3", "v.mp3"}))
      << second.out;
  EXPECT_EQ(counts_of(second.err), "1 new, 4 changed, 2500 unchanged, 2 removed, 0 failed")
      << second.err;
  const RunResult third = index_run(db, {tree});
  EXPECT_EQ(counts_of(third.err), "0 new, 0 changed, 2505 unchanged, 0 removed, 0 failed")
      << third.err;
  // A file given before its folder: the folder's names before it are looked up after it.
  const RunResult fourth = index_run(db, {dir.file("tree/big/f2000.mp3"), tree});
  EXPECT_EQ(counts_of(fourth.err), "0 new, 0 changed, 2506 unchanged, 0 removed, 0 failed")
      << fourth.err;
  expect_whole(db);
  const std::string fresh = dir.file("fresh.db");
  ASSERT_EQ(index_run(fresh, {tree}).status, 0);
  EXPECT_EQ(snapshot(db), snapshot(fresh));
}

// What the walk cannot reach is not taken for gone: a missing root (an unmounted share) and an
// unreadable folder keep their rows, while a file removed from a root that is there loses its own.
TEST(Index, UnreachableRowsStayAndGoneOnesGo) {
  TempDir dir;
  dir.write("share/a.mp3");
  dir.write("share/sub/b.mp3");
  dir.write("local/c.mp3");
  dir.write("local/d.mp3");
  dir.write("local/locked/e.mp3");
  const std::string db = dir.file("index.db");
  const std::vector<std::string> roots = {dir.file("share"), dir.file("local")};
  std::vector<std::string> args = {"--plugin", kPlugin, "--index", db};
  args.insert(args.end(), roots.begin(), roots.end());
  if (const std::string why = unprivileged_unreachable(dir); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(run_unprivileged(dir, args).status, 0);
  ASSERT_EQ(value(db, "SELECT count(*) FROM files"), "5");

  std::filesystem::rename(dir.file("share"), dir.file("unmounted"));
  std::filesystem::remove(dir.file("local/d.mp3"));
  ASSERT_EQ(chmod(dir.file("local/locked").c_str(), 0), 0);
  const RunResult run = run_unprivileged(dir, args);
  chmod(dir.file("local/locked").c_str(), 0700);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(dir.file("local/locked") + ": cannot read folder"), std::string::npos)
      << run.err;
  EXPECT_EQ(counts_of(run.err), "0 new, 0 changed, 1 unchanged, 1 removed, 2 failed") << run.err;
  EXPECT_EQ(query(db, "SELECT path_text FROM files ORDER BY path"),
            (Rows{{dir.file("local/c.mp3")},
                  {dir.file("local/locked")},  // its failure
                  {dir.file("local/locked/e.mp3")},
                  {dir.file("share/a.mp3")},
                  {dir.file("share/sub/b.mp3")}}));
}

// A list on standard input says what is there, not what is gone: below a --read-root, the list
// is the whole of the tree, and a row it does not name goes (unless it names none of the root's
// files, as a find over a share not mounted does); other rows stay, and the summary counts them.
TEST(Index, AListRemovesTheRowsBelowItsReadRootsThatItDoesNotName) {
  struct Case {
    const char* name;
    std::vector<std::string> roots;  // --read-root, below the scratch folder
    std::vector<std::string> listed;
    std::vector<std::string> rows;  // after the run
    const char* counts;
    const char* line;  // a line of the summary, or ""
  };
  const Case cases[] = {
      {"NoReadRoot",
       {},
       {"tree/a.mp3"},
       {"elsewhere/c.mp3", "elsewhere/d.mp3", "tree/a.mp3", "tree/b.mp3"},
       "0 new, 0 changed, 1 unchanged, 0 removed, 0 failed",
       ": 3 not listed, kept unchecked (only the rows below a --read-root that the list does not "
       "name are removed)\n"},
      {"OneReadRoot",
       {"tree"},
       {"tree/a.mp3"},
       {"elsewhere/c.mp3", "elsewhere/d.mp3", "tree/a.mp3"},
       "0 new, 0 changed, 1 unchanged, 1 removed, 0 failed",
       ": 2 not listed, kept unchecked"},
      {"EveryReadRoot",
       {"tree/", "elsewhere"},
       {"tree/a.mp3", "tree/./b.mp3", "elsewhere/d.mp3"},
       {"elsewhere/d.mp3", "tree/a.mp3"},
       "0 new, 0 changed, 2 unchanged, 2 removed, 1 failed",
       ""},
      {"NoneOfARootListed",
       {"tree", "elsewhere"},
       {"elsewhere/d.mp3"},
       {"elsewhere/d.mp3", "tree/a.mp3", "tree/b.mp3"},
       "0 new, 0 changed, 1 unchanged, 1 removed, 0 failed",
       "tree: none of its 2 indexed files is there (a share not mounted?); their rows are kept"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* name : {"tree/a.mp3", "tree/b.mp3", "elsewhere/c.mp3", "elsewhere/d.mp3"}) {
      dir.write(name);
    }
    const std::string db = dir.file("index.db");
    ASSERT_EQ(index_run(db, {dir.file("tree"), dir.file("elsewhere")}).status, 0);
    std::filesystem::remove(dir.file("tree/b.mp3"));
    std::filesystem::remove(dir.file("elsewhere/c.mp3"));
    std::vector<std::string> args = {"--plugin", kPlugin, "--index", db, "--stdin"};
    for (const std::string& root : c.roots)
      args.insert(args.end(), {"--read-root", dir.file(root)});
    std::string listing;
    for (const std::string& path : c.listed) listing += dir.file(path) + "\n";
    const RunResult run = run_program(kProgram, args, listing);
    // A listed file that is gone is a failure.
    EXPECT_EQ(run.status, std::string(c.counts).find(", 0 failed") != std::string::npos ? 0 : 1)
        << c.name << run.err;
    EXPECT_EQ(counts_of(run.err), c.counts) << c.name << ": " << run.err;
    const std::string line = *c.line != '\0' ? c.line : "unchecked";
    EXPECT_EQ(run.err.find(line) != std::string::npos, *c.line != '\0') << c.name << run.err;
    Rows rows;
    for (const std::string& path : c.rows) rows.push_back({dir.file(path)});
    EXPECT_EQ(query(db, "SELECT path_text FROM files ORDER BY path"), rows) << c.name;
    expect_whole(db);
  }
}

// What a walk finds but cannot read gets a row, for the failures view: a pipe, a folder that
// cannot be listed, a link that loops, a path too long to reach. A path that names nothing gets
// none. The rows stay as they are on a re-run, and go once the cause is gone.
TEST(Index, FailuresAUserLooksForGetRows) {
  TempDir dir;
  const std::string tree = dir.file("tree");
  dir.write("tree/a.mp3");
  dir.write("tree/locked/b.mp3");
  ASSERT_EQ(mkfifo(dir.file("tree/pipe.mp3").c_str(), 0644), 0);
  std::filesystem::create_directories(dir.file("tree/sub"));
  std::filesystem::create_directory_symlink("..", dir.file("tree/sub/up"));
  // Folders of 200 letters, one in another, past PATH_MAX, made each in the one before.
  const std::string letters(200, 'd');
  std::string deep = tree + "/deep";
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  int folder = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 21; ++i) {
    ASSERT_EQ(mkdirat(folder, letters.c_str(), 0755), 0);
    const int next = openat(folder, letters.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    deep += "/" + letters;
  }
  close(openat(folder, "far.mp3", O_WRONLY | O_CREAT, 0644));
  close(folder);
  const std::string db = dir.file("index.db");
  const std::vector<std::string> args = {"--plugin", kPlugin, "--index", db, tree};
  if (const std::string why = unprivileged_unreachable(dir); !why.empty()) {
    shell("rm -rf '" + tree + "/deep'");
    GTEST_SKIP() << why;
  }
  run_unprivileged(dir, args);  // b.mp3 read while it can be
  ASSERT_EQ(chmod(dir.file("tree/locked").c_str(), 0), 0);
  const Rows expected = {{deep, "unreadable", "cannot access: File name too long"},
                         {tree + "/locked", "unreadable", "cannot read folder: Permission denied"},
                         {tree + "/pipe.mp3", "not-regular", "not a regular file"},
                         {tree + "/sub/up", "folder-loop", "folder loop: leads back to " + tree}};
  const char kFailures[] = "SELECT path, reason, error FROM failures ORDER BY path";
  for (int run = 0; run < 2; ++run) {
    const RunResult walk = run_unprivileged(dir, args);
    EXPECT_EQ(walk.status, 1) << walk.err;
    EXPECT_EQ(counts_of(walk.err), "0 new, 0 changed, 1 unchanged, 0 removed, 4 failed")
        << walk.err;
    EXPECT_EQ(query(db, kFailures), expected) << "run " << run;
    // The rows below the folder that cannot be listed stay.
    EXPECT_EQ(value(db, "SELECT count(*) FROM files WHERE path_text LIKE '%/b.mp3'"), "1");
    expect_whole(db);
  }
  // Listed on standard input: a path that names nothing has no row, a folder is no file.
  const RunResult listed = run_program(kProgram, {"--plugin", kPlugin, "--index", db, "--stdin"},
                                       dir.file("gone.mp3") + "\n" + dir.file("tree/sub") + "\n");
  EXPECT_EQ(listed.status, 1) << listed.err;
  EXPECT_EQ(value(db, "SELECT count(*) FROM files WHERE path_text LIKE '%gone.mp3'"), "0");
  EXPECT_EQ(value(db, "SELECT reason FROM failures WHERE path = '" + tree + "/sub'"),
            "not-regular");

  chmod(dir.file("tree/locked").c_str(), 0755);
  std::filesystem::remove(dir.file("tree/pipe.mp3"));
  std::filesystem::remove(dir.file("tree/sub/up"));
  ASSERT_TRUE(shell("rm -rf '" + tree + "/deep'"));
  const RunResult fixed = run_unprivileged(dir, args);
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(query(db, kFailures), Rows{});
  EXPECT_EQ(value(db, "SELECT count(*) FROM files"), "2");
  expect_whole(db);
}

// A root whose files are all gone at once is most likely a share that is not mounted, its mount
// point left as an empty folder: its rows stay, with a line saying so, until a file is there again.
TEST(Index, AnEmptiedRootKeepsItsRowsUntilAFileIsBack) {
  TempDir dir;
  dir.write("share/a.mp3");
  dir.write("share/sub/b.mp3");
  const std::string db = dir.file("index.db");
  const std::string share = dir.file("share");
  ASSERT_EQ(index_run(db, {share}).status, 0);
  std::filesystem::rename(share, dir.file("elsewhere"));
  std::filesystem::create_directory(share);
  const RunResult empty = index_run(db, {share});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.err.find(share + ": none of its 2 indexed files is there"), std::string::npos)
      << empty.err;
  EXPECT_EQ(value(db, "SELECT count(*) FROM files"), "2");
  dir.write("share/c.mp3");
  const RunResult back = index_run(db, {share});
  EXPECT_EQ(counts_of(back.err), "1 new, 0 changed, 0 unchanged, 2 removed, 0 failed") << back.err;
  EXPECT_EQ(query(db, "SELECT path_text FROM files"), (Rows{{share + "/c.mp3"}}));
}

// What every call is handed is part of what made a row: another configuration reads again.
TEST(Index, AnotherConfigurationReadsAgain) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  const std::string config = dir.write("config.json", R"({"a": 1})");
  ASSERT_EQ(index_run(db, {"--config", config, dir.file("tree")}).status, 0);
  EXPECT_EQ(counts_of(index_run(db, {"--config", config, dir.file("tree")}).err),
            "0 new, 0 changed, 1 unchanged, 0 removed, 0 failed");
  write_file(config, R"({"a": 2})");
  EXPECT_EQ(counts_of(index_run(db, {"--config", config, dir.file("tree")}).err),
            "0 new, 1 changed, 0 unchanged, 0 removed, 0 failed");
  EXPECT_EQ(value(db, "SELECT attributes->>'$.config.a' FROM files"), "2");
}

// Rows read before a file that takes long are committed within about a second, not held back
// until that file is done: readers see them, and a kill does not lose them.
TEST(Index, RowsAreCommittedWhileAFileTakesLong) {
  TempDir dir;
  dir.write("tree/a.mp3");
  dir.write("tree/b-hang.mp3");
  const std::string db = dir.file("index.db");
  const pid_t writer = start_quietly(db, {"-j", "1", "--timeout", "60", dir.file("tree")});
  bool committed = false;
  for (int i = 0; i < 100 && !committed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    committed = std::filesystem::exists(db) && value(db, "SELECT count(*) FROM files") == "1";
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(committed);
  EXPECT_EQ(value(db, "SELECT count(*) FROM files"), "1");
  expect_whole(db);
}

// kill -9 at random moments of a run: each time the database is whole and holds at least what
// it held before, and the run that goes on from there ends as a run that was never stopped.
TEST(Index, KillAtAnyMomentLosesNothingCommitted) {
  TempDir dir;
  // Every 20th file takes the stand-in plug-in 20 ms, so that the run lasts long enough.
  for (int i = 0; i < 3000; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "tree/%02d/%04d%s.mp3", i / 100, i, i % 20 ? "" : "-slow");
    dir.write(name, std::to_string(i));
  }
  const std::string tree = dir.file("tree");
  const std::string clean = dir.file("clean.db");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(index_run(clean, {"-j", "2", tree}).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  const std::string db = dir.file("killed.db");
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(took.count()));
  int64_t rows_before = 0;
  for (int kill_number = 0; kill_number < 6; ++kill_number) {
    const pid_t pid = start_quietly(db, {"-j", "2", tree});
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Killed before the schema was committed: an empty database, which the next run fills.
    if (!std::filesystem::exists(db) || value(db, "PRAGMA user_version") == "0") continue;
    expect_whole(db);
    const int64_t rows = std::stoll(value(db, "SELECT count(*) FROM files"));
    EXPECT_GE(rows, rows_before) << "kill " << kill_number;
    rows_before = rows;
  }
  const RunResult rest = index_run(db, {"-j", "2", tree});
  EXPECT_EQ(rest.status, 0) << rest.err;
  expect_whole(db);
  EXPECT_EQ(snapshot(db), snapshot(clean));
}

// A root spelled another way names the same files: one row each, kept under the root's real
// path, and a run with either spelling finds them unchanged.
struct SpellingCase {
  const char* name;
  std::function<std::string(const TempDir& dir)> spell;  // the root, given another way
};

class IndexRootSpelling : public testing::TestWithParam<SpellingCase> {};

TEST_P(IndexRootSpelling, KeepsOneRowPerFile) {
  TempDir dir;
  for (const char* name : {"a.mp3", "b.mp3", "sub/c.mp3"}) dir.write(std::string("tree/") + name);
  const std::string db = dir.file("index.db");
  const std::string real = std::filesystem::canonical(dir.file("tree")).string();
  const std::string spelled = GetParam().spell(dir);
  const RunResult first = index_run(db, {spelled});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(counts_of(first.err), "3 new, 0 changed, 0 unchanged, 0 removed, 0 failed");
  for (const std::string& root : {dir.file("tree"), spelled}) {
    const RunResult again = index_run(db, {root});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(counts_of(again.err), "0 new, 0 changed, 3 unchanged, 0 removed, 0 failed") << root;
  }
  EXPECT_EQ(query(db, "SELECT CAST(path AS TEXT) FROM files ORDER BY path"),
            (Rows{{real + "/a.mp3"}, {real + "/b.mp3"}, {real + "/sub/c.mp3"}}));
  expect_whole(db);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, IndexRootSpelling,
    testing::Values(
        SpellingCase{"ThroughALink",
                     [](const TempDir& d) {
                       std::filesystem::create_directory_symlink("tree", d.file("link"));
                       return d.file("link");
                     }},
        SpellingCase{"ThroughALinkedFolderAbove",
                     [](const TempDir& d) {
                       std::filesystem::create_directory_symlink(d.path(), d.file("above"));
                       return d.file("above/tree");
                     }},
        SpellingCase{"DotInside", [](const TempDir& d) { return d.file("tree/./"); }},
        SpellingCase{"DoubleSlash", [](const TempDir& d) { return d.file("tree//"); }},
        SpellingCase{"DownAndUp", [](const TempDir& d) { return d.file("tree/sub/.."); }}),
    CaseName());

// An index inside a root it indexes is no row of itself, nor are its log, its shared memory or a
// journal beside it, however the index or the root is named: a re-run finds nothing changed.
struct OwnFilesCase {
  const char* name;
  std::function<std::string(const TempDir& dir)> index;  // the index's path, inside the tree
  std::function<std::string(const TempDir& dir)> root;
  bool listed = false;  // the files come from `find` on standard input
};

class IndexOwnFiles : public testing::TestWithParam<OwnFilesCase> {};

TEST_P(IndexOwnFiles, AreNeverRows) {
  const OwnFilesCase& c = GetParam();
  TempDir dir;
  dir.write("tree/a.mp3");
  dir.write("tree/sub/b.mp3");
  std::filesystem::create_directory_symlink("tree", dir.file("link"));
  const std::string db = c.index(dir);
  const std::string root = c.root(dir);
  // A file whose name only begins as the index's does is one of the tree's.
  dir.write("tree/index.db-wal.mp3");
  const auto run = [&] {
    if (!c.listed) return index_run(db, {root});
    const RunResult listing = run_program("/usr/bin/find", {root, "-type", "f"});
    return run_program(kProgram, {"--plugin", kPlugin, "--index", db, "--stdin"}, listing.out);
  };
  for (const char* counts : {"3 new, 0 changed, 0 unchanged, 0 removed, 0 failed",
                             "0 new, 0 changed, 3 unchanged, 0 removed, 0 failed"}) {
    const RunResult indexed = run();
    EXPECT_EQ(indexed.status, 0) << indexed.err;
    EXPECT_EQ(counts_of(indexed.err), counts) << indexed.err;
  }
  const std::string real = std::filesystem::canonical(dir.file("tree")).string();
  EXPECT_EQ(query(db, "SELECT CAST(path AS TEXT) FROM files ORDER BY path"),
            (Rows{{real + "/a.mp3"}, {real + "/index.db-wal.mp3"}, {real + "/sub/b.mp3"}}));
  expect_whole(db);
}

INSTANTIATE_TEST_SUITE_P(
    Places, IndexOwnFiles,
    testing::Values(
        OwnFilesCase{"InTheRoot", [](const TempDir& d) { return d.file("tree/index.db"); },
                     [](const TempDir& d) { return d.file("tree"); }},
        OwnFilesCase{"RootThroughALink", [](const TempDir& d) { return d.file("tree/index.db"); },
                     [](const TempDir& d) { return d.file("link"); }},
        OwnFilesCase{"IndexThroughALink", [](const TempDir& d) { return d.file("link/index.db"); },
                     [](const TempDir& d) { return d.file("tree"); }},
        OwnFilesCase{"ListedOnStandardInput",
                     [](const TempDir& d) { return d.file("tree/index.db"); },
                     [](const TempDir& d) { return d.file("tree"); }, true}),
    CaseName());

// SIGTERM in the middle of a run: the summary counts the rows committed, not the files that were
// handed out but never read; the run says it stopped.
TEST(Index, AStoppedRunCountsWhatItCommitted) {
  TempDir dir;
  for (int i = 0; i < 2000; ++i) dir.write("tree/" + std::to_string(i) + "-slow.mp3");
  const std::string db = dir.file("index.db");
  const std::string err = dir.file("err.txt");
  const pid_t pid = start_quietly(db, {"-j", "2", dir.file("tree")}, err);
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Not before its table is there: a file just made has none yet.
    started = std::filesystem::exists(db) &&
              value(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'files'") == "1" &&
              value(db, "SELECT count(*) FROM files") != "0";
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << read_file(err);
  EXPECT_NE(read_file(err).find("stopped; the index keeps every file read"), std::string::npos);
  const std::string rows = value(db, "SELECT count(*) FROM files");
  EXPECT_LT(std::stoi(rows), 2000);
  EXPECT_EQ(counts_of(read_file(err)), rows + " new, 0 changed, 0 unchanged, 0 removed, 0 failed");
  expect_whole(db);
}

// Whether the process holds its exclusive lock on the file, as /proc/locks lists it: "1: FLOCK
// ADVISORY WRITE PID MAJOR:MINOR:INODE 0 EOF". Looked at from outside, since trying the lock
// could take it from the program.
bool holds_write_lock(pid_t pid, const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const std::string owner = " WRITE " + std::to_string(pid) + " ";
  for (int attempt = 0; attempt < 400; ++attempt) {
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
      if (line.find("FLOCK") != std::string::npos && line.find(owner) != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// While one run writes (here held up by a file that hangs its worker), a second writer is refused
// and readers see what was committed.
TEST(Index, OneWriterBesideReaders) {
  TempDir dir;
  dir.write("tree/a.mp3");
  dir.write("tree/b.mp3");
  const std::string db = dir.file("index.db");
  const std::string tree = dir.file("tree");
  ASSERT_EQ(index_run(db, {tree}).status, 0);
  dir.write("tree/z-hang.mp3");

  const pid_t writer = start_quietly(db, {"--timeout", "60", tree});
  ASSERT_TRUE(holds_write_lock(writer, db));
  // Transient: a service started again later gets the index once the other run is done.
  const RunResult second = index_run(db, {tree});
  EXPECT_EQ(second.status, 75) << second.err;
  EXPECT_EQ(second.err, "daxi-extract: " + db + ": another daxi-extract is writing this index\n");

  const RunResult search = run_program(kProgram, {"--index", db, "--search", ""});
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_EQ(names_of(search.out), (std::set<std::string>{"a.mp3", "b.mp3"}));
  EXPECT_EQ(value(db, "SELECT count(*) FROM audio"), "2");
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  expect_whole(db);
}

// What the index's header holds to say whose it is: "DAXI".
const char kApplicationId[] = "1145133129";

// An index made before the application id was set is known by its tables: it is read, and the
// first run that writes it sets the id.
TEST(Index, AnIndexWithoutItsApplicationIdIsKnownByItsTables) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);
  EXPECT_EQ(value(db, "PRAGMA application_id"), kApplicationId);
  query(db, "PRAGMA application_id = 0");
  const RunResult search = run_program(kProgram, {"--index", db, "--search", ""});
  EXPECT_EQ(names_of(search.out), std::set<std::string>{"a.mp3"}) << search.err;
  EXPECT_EQ(value(db, "PRAGMA application_id"), "0");
  dir.write("tree/b.mp3");
  const RunResult run = index_run(db, {dir.file("tree")});
  EXPECT_EQ(counts_of(run.err), "1 new, 0 changed, 1 unchanged, 0 removed, 0 failed") << run.err;
  EXPECT_EQ(value(db, "PRAGMA application_id"), kApplicationId);
  expect_whole(db);
}

// A file that is not an index of this program, or of a newer one, is refused and left as it was.
struct ForeignCase {
  const char* name;
  const char* sql;  // run on a fresh database; empty for the text file below
  const char* message;
};

class IndexForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(IndexForeign, IsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::string db = dir.file("index.db");
  dir.write("tree/a.mp3");
  if (std::string(GetParam().sql).empty()) {
    write_file(db, "a text file, not a database\n");
  } else {
    run_sql(db, GetParam().sql);
  }
  const std::string before = read_file(db);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--plugin", kPlugin, "--index", db, dir.file("tree")},
        std::vector<std::string>{"--index", db, "--search", ""}}) {
    const RunResult run = run_program(kProgram, args);
    EXPECT_EQ(run.status, 2) << args[2];
    EXPECT_NE(run.err.find("daxi-extract: " + db + ": " + GetParam().message), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(read_file(db) == before) << "the file changed";
  EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, IndexForeign,
    testing::Values(ForeignCase{"TextFile", "",
                                "not an index of daxi-extract (file is not a database)"},
                    ForeignCase{"OtherDatabase", "CREATE TABLE songs (title TEXT)",
                                "a database, but not an index of daxi-extract"},
                    ForeignCase{"NewerSchema", "PRAGMA user_version = 99",
                                "index of schema version 99, newer than this program's"},
                    // Another program's files table at a version this one upgrades from, or at
                    // its own: recognised by the tables before anything is written.
                    ForeignCase{"FilesTableAtVersion1",
                                "CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER); "
                                "PRAGMA user_version = 1",
                                "a database, but not an index of daxi-extract"},
                    ForeignCase{"FilesTableAtVersion2",
                                "CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER); "
                                "CREATE TABLE producers (id TEXT, description TEXT); "
                                "PRAGMA user_version = 2",
                                "a database, but not an index of daxi-extract"},
                    ForeignCase{"AnotherApplication",
                                "PRAGMA application_id = 1179206985; CREATE TABLE files (path "
                                "TEXT); PRAGMA user_version = 2",
                                "a database of another program (application id 1179206985)"}),
    CaseName());

// Takes an index back to schema version 2, before it knew partial rows: the column, and the
// views as that version made them.
void drop_partial_rows(const std::string& db) {
  for (const char* view : {"photos", "audio", "videos", "playlists", "failures"}) {
    query(db, std::string("DROP VIEW ") + view);
  }
  query(db, "ALTER TABLE files DROP COLUMN partial");
  const std::string old = read_file(SOURCE_DIR "/tests/host/schema-2-views.sql");
  for (size_t at = 0, end; (end = old.find(";\n", at)) != std::string::npos; at = end + 2) {
    const std::string statement = old.substr(at, end - at);
    if (statement.find("CREATE VIEW search_text") != 0 &&
        statement.find("CREATE VIRTUAL TABLE") != 0) {
      query(db, statement);
    }
  }
  query(db, "PRAGMA user_version = 2");
}

// An index of the second schema filed the rows of an exception after attributes among the
// failures alone: they become partial rows, in their kind's view, without being read again.
TEST(Index, SecondSchemaFilesPartialRowsInTheirViews) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string thrower = dir.write("tree/b-throw.mp3");
  dir.write("tree/c-throw-int.mp3");  // nothing written before its exception
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 1);
  drop_partial_rows(db);
  ASSERT_EQ(value(db, "SELECT count(*) FROM audio"), "1");  // as version 2 had it
  const RunResult run = index_run(db, {dir.file("tree")});
  EXPECT_EQ(run.status, 0) << run.err;  // nothing read again
  EXPECT_EQ(value(db, "PRAGMA user_version"), "3");
  EXPECT_EQ(query(db, "SELECT title, partial FROM audio WHERE partial IS NOT NULL"),
            (Rows{{"written before the throw", "cannot parse " + thrower}}));
  EXPECT_EQ(value(db, "SELECT count(*) FROM audio"), "2");
  EXPECT_EQ(value(db, "SELECT count(*) FROM failures"), "2");
  expect_whole(db);
}

// What cannot be an index file is refused with status 2 before anything is made: a device
// (SQLite would make its journal beside it, in /dev), a folder, no name at all (an unset $DB in a
// script), or the next option taken for the name.
TEST(Index, WhatCannotBeAnIndexFileIsRefused) {
  TempDir dir;
  dir.write("tree/a.mp3");
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    std::string index;
    std::string message;
    std::vector<std::string> left_alone;  // paths that must not appear
  };
  std::vector<Case> cases = {
      {"/dev/null", "daxi-extract: /dev/null: not a regular file, so not an index", {}},
      {dir.file("folder"), "daxi-extract: " + dir.file("folder") + ": a folder, not an index", {}},
      {"", "daxi-extract: --index wants a file name, not ''", {}},
      {"--print",
       "daxi-extract: --index wants a file name, not the option '--print'",
       {dir.file("--print")}},
  };
  // A device of our own, to see that nothing is made beside it.
  if (geteuid() == 0 && mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back({dir.file("null"),
                     "daxi-extract: " + dir.file("null") + ": not a regular file, so not an index",
                     {dir.file("null-journal"), dir.file("null-wal")}});
  }
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--plugin", kPlugin, "--index", c.index, dir.file("tree")},
          std::vector<std::string>{"--index", c.index, "--search", ""}}) {
      // Run in the scratch folder, where a relative name would be made.
      std::vector<std::string> command = {"-c", "cd \"$0\" && exec \"$@\"", dir.path(), kProgram};
      command.insert(command.end(), args.begin(), args.end());
      const RunResult run = run_program("/bin/sh", command);
      EXPECT_EQ(run.status, 2) << c.index << " " << args.back() << ": " << run.err;
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
      EXPECT_EQ(run.out, "");
      for (const std::string& path : c.left_alone) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
      }
    }
  }
}

// An index cut short (a copy that stopped, a full disk on the way) is called damaged, with what
// to do, for a run and a search alike, and left as it is.
TEST(Index, ATruncatedIndexIsCalledDamaged) {
  TempDir dir;
  for (int i = 0; i < 300; ++i)
    dir.write("tree/" + std::to_string(i) + std::string(60, 'x') + ".mp3");
  const std::string whole = dir.file("whole.db");
  ASSERT_EQ(index_run(whole, {dir.file("tree")}).status, 0);
  const std::string bytes = read_file(whole);
  ASSERT_GT(bytes.size(), 8192u);
  const std::string db = dir.file("index.db");
  for (const size_t size : {size_t{60}, size_t{4096}, bytes.size() / 2, bytes.size() - 4096}) {
    write_file(db, bytes.substr(0, size));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--plugin", kPlugin, "--index", db, dir.file("tree")},
          std::vector<std::string>{"--index", db, "--search", ""}}) {
      const RunResult run = run_program(kProgram, args);
      EXPECT_EQ(run.status, 2) << size << " " << args.back();
      EXPECT_EQ(run.err.rfind("daxi-extract: " + db + ": the index is damaged (", 0), 0u)
          << size << ": " << run.err;
      EXPECT_NE(run.err.find("the media files are untouched; delete " + db), std::string::npos)
          << run.err;
      EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(read_file(db) == bytes.substr(0, size)) << size << ": the file changed";
  }
}

// An index of the first schema, whose triggers kept the full-text index and which had an index by
// kind, is brought to the current one, and its rows and their search go on working.
TEST(Index, FirstSchemaIsUpgraded) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);
  const std::string current = value(db, "PRAGMA user_version");
  // Triggers such as the first schema had: left in place they would add every entry twice.
  for (const auto& [name, event] :
       {std::pair{"files_insert", "INSERT"}, std::pair{"files_delete", "DELETE"},
        std::pair{"files_update", "UPDATE"}}) {
    query(db, std::string("CREATE TRIGGER ") + name + " AFTER " + event +
                  " ON files BEGIN INSERT INTO search(rowid, path) VALUES (-1, 'stale'); END");
  }
  query(db, "CREATE INDEX files_by_kind ON files(kind)");
  drop_partial_rows(db);
  query(db, "PRAGMA user_version = 1");
  query(db, "PRAGMA application_id = 0");
  dir.write("tree/b.mp3");
  const RunResult run = index_run(db, {dir.file("tree")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(value(db, "PRAGMA user_version"), current);
  EXPECT_EQ(value(db, "PRAGMA application_id"), kApplicationId);
  // Only the triggers that keep the counts of --status: none of the first schema's is left.
  EXPECT_EQ(value(db,
                  "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE "
                  "type = 'trigger' ORDER BY name)"),
            "outcome_added outcome_changed outcome_removed");
  EXPECT_EQ(value(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'files_by_kind'"), "0");
  expect_whole(db);
  const RunResult search = run_program(kProgram, {"--index", db, "--search", "b"});
  EXPECT_EQ(names_of(search.out), std::set<std::string>{"b.mp3"}) << search.err;
}

// A new index gets the views and the full-text table that indexes of its schema version hold,
// byte for byte (version 2's were written out before they were made from the attribute table): a
// change of the table that changes them needs an upgrade step for the indexes in use.
TEST(Index, NewIndexHasTheViewsOfItsSchemaVersion) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);
  ASSERT_EQ(value(db, "PRAGMA user_version"), "3");
  std::string made;
  for (const auto& row : query(db,
                               "SELECT sql FROM sqlite_schema WHERE type = 'view' OR name = "
                               "'search' ORDER BY rowid")) {
    made += row[0] + ";\n";
  }
  EXPECT_EQ(made, read_file(SOURCE_DIR "/tests/host/schema-3-views.sql"));
}

// The README's table of the schema names the columns of each view and of the full-text index
// as an index has them.
TEST(Index, ReadmeNamesTheColumnsOfEachView) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);
  std::istringstream readme(read_file(SOURCE_DIR "/README.md"));
  const std::regex row("\\| `(\\w+)` \\| (the FTS5 index, columns )?`([a-z_ ]+)`.*");
  const std::set<std::string> tables = {"search", "photos",    "audio",
                                        "videos", "playlists", "failures"};
  std::set<std::string> checked;
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || tables.count(m[1]) == 0) continue;
    std::string columns;
    for (const auto& info : query(db, "SELECT name FROM pragma_table_info('" + m[1].str() + "')")) {
      if (info[0] != "id") columns += (columns.empty() ? "" : " ") + info[0];
    }
    EXPECT_EQ(m[3].str(), columns) << m[1];
    checked.insert(m[1]);
  }
  EXPECT_EQ(checked, tables);
}

// A disk that fills up, or a database that cannot be written, stops the run with a message, and
// what was committed stays whole; the next run with room goes on from there. A full disk may
// empty by itself (status 75, tried again later by the service); a file-size limit does not (2).
TEST(Index, FullDiskStopsTheRunAndKeepsWhatWasCommitted) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) {
    dir.write("tree/" + std::to_string(i) + "-" + std::string(100, 'n') + ".mp3");
  }
  const std::string tree = dir.file("tree");
  const std::string clean = dir.file("clean.db");
  ASSERT_EQ(index_run(clean, {tree}).status, 0);
  struct Limit {
    const char* name;
    std::string db;
    std::vector<std::string> run;  // the command before daxi-extract's arguments
    const char* reason;
    int status;
  };
  std::vector<Limit> limits = {
      // RLIMIT_FSIZE of 512 KiB (sh counts 512-byte blocks): a write past it fails with EFBIG.
      {"file size limit",
       dir.file("limited.db"),
       {"/bin/sh", "-c", "ulimit -f 1024; exec \"$@\"", "sh"},
       "disk I/O error (File too large)",
       2},
  };
  const std::string small = dir.file("small");
  std::filesystem::create_directory(small);
  const bool mounted =
      // Room for a transaction or two of rows and no more: one 500-row transaction of these
      // long paths takes some 400 KiB of the log, so that a smaller disk fills before any.
      geteuid() == 0 && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) {
    limits.push_back({"full file system", small + "/index.db", {}, "the disk is full", 75});
  }
  for (const Limit& limit : limits) {
    std::vector<std::string> args = limit.run;
    args.insert(args.end(), {kProgram, "--plugin", kPlugin, "--index", limit.db, tree});
    const RunResult run = run_program(args[0], {args.begin() + 1, args.end()});
    EXPECT_EQ(run.status, limit.status) << limit.name << ": " << run.err;
    EXPECT_NE(run.err.find("daxi-extract: " + limit.db + ": cannot "), std::string::npos)
        << limit.name << ": " << run.err;
    EXPECT_NE(run.err.find(std::string(limit.reason) + "; what was committed before is kept"),
              std::string::npos)
        << run.err;
    expect_whole(limit.db);
    const Rows kept = snapshot(limit.db);
    const Rows all = snapshot(clean);
    EXPECT_GT(kept.size(), 0u) << limit.name;
    EXPECT_LT(kept.size(), all.size()) << limit.name;
    for (const auto& row : kept) {
      EXPECT_NE(std::find(all.begin(), all.end(), row), all.end()) << row[1];
    }
  }
  if (mounted) umount(small.c_str());
  const RunResult rest = index_run(dir.file("limited.db"), {tree});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(snapshot(dir.file("limited.db")), snapshot(clean));
}

// A database another program keeps locked for writing (past the wait for it) stops the run as
// a failure that passes by itself: status 75, and the next run, once the lock is gone, goes on.
TEST(Index, ADatabaseLockedByAnotherProgramIsTransient) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  const std::string tree = dir.file("tree");
  ASSERT_EQ(index_run(db, {tree}).status, 0);
  dir.write("tree/b.mp3");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const RunResult locked = index_run(db, {tree});
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(locked.status, 75) << locked.err;
  EXPECT_NE(locked.err.find("daxi-extract: " + db + ": cannot "), std::string::npos) << locked.err;
  EXPECT_NE(locked.err.find("another program holds the database locked"), std::string::npos)
      << locked.err;
  const RunResult later = index_run(db, {tree});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(counts_of(later.err), "1 new, 0 changed, 1 unchanged, 0 removed, 0 failed");
  expect_whole(db);
}

TEST(Index, ReadOnlyDatabaseIsRefusedUntouched) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);
  dir.write("tree/b.mp3");
  if (const std::string why = unprivileged_unreachable(dir); !why.empty()) GTEST_SKIP() << why;
  const std::string before = read_file(db);
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const RunResult run =
      run_unprivileged(dir, {"--plugin", kPlugin, "--index", db, dir.file("tree")});
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "daxi-extract: " + db + ": the index is read-only; nothing was changed\n");
  EXPECT_EQ(read_file(db), before);
}

// A whole index in a folder this user cannot write (another user's, a read-only share): a search
// reads it, and a run that would write says the folder is the reason, changing nothing.
TEST(Index, AnIndexInAFolderThatCannotBeWritten) {
  TempDir dir;
  dir.write("tree/a.mp3");
  const std::string folder = dir.file("held");
  std::filesystem::create_directory(folder);
  const std::string db = folder + "/index.db";
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);
  dir.write("tree/b.mp3");
  const std::string before = read_file(db);
  if (const std::string why = unprivileged_unreachable(dir); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const RunResult search = run_unprivileged(dir, {"--index", db, "--search", ""});
  const RunResult write =
      run_unprivileged(dir, {"--plugin", kPlugin, "--index", db, dir.file("tree")});
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_EQ(names_of(search.out), std::set<std::string>{"a.mp3"}) << search.err;
  EXPECT_EQ(write.status, 2) << write.err;
  EXPECT_EQ(write.err, "daxi-extract: " + db + ": its folder " + folder +
                           " is not writable, and SQLite keeps its log beside the index; nothing "
                           "was changed\n");
  EXPECT_TRUE(read_file(db) == before) << "the index changed";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

// A name that is not UTF-8 keeps its bytes in the index (path is a BLOB) and out of it
// (path_base64), is found unchanged on a re-run, and goes when the file goes.
TEST(Index, PathsThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  const std::vector<std::string> names = {"caf\xE9.mp3", "\xFF\xFE.mp3", "ok-\xC3\xA9.mp3"};
  for (const std::string& name : names) dir.write("tree/" + name);
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {dir.file("tree")}).status, 0);

  const RunResult search = run_program(kProgram, {"--index", db, "--search", ""});
  EXPECT_EQ(search.status, 0) << search.err;
  std::set<std::string> found;
  for (const Json::Value& line : parse_lines(search.out)) {
    found.insert(line.isMember("path_base64") ? base64_decode(line["path_base64"].asString())
                                              : line["path"].asString());
  }
  std::set<std::string> expected;
  for (const std::string& name : names) expected.insert(dir.file("tree/" + name));
  EXPECT_EQ(found, expected);
  const Rows hex = query(db, "SELECT hex(path) FROM files WHERE path_text LIKE '%caf%'");
  ASSERT_EQ(hex.size(), 1u);
  EXPECT_EQ(hex[0][0].substr(hex[0][0].size() - 16), "636166E92E6D7033");  // c a f E9 . m p 3

  std::filesystem::remove(dir.file("tree/\xFF\xFE.mp3"));
  const RunResult rerun = index_run(db, {dir.file("tree")});
  EXPECT_EQ(counts_of(rerun.err), "0 new, 0 changed, 2 unchanged, 1 removed, 0 failed")
      << rerun.err;
}

// Search with the real plug-in on media made by ffmpeg and exiv2, and the views that the README's
// sqlite3 examples read.
class IndexSearch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path() + "/media";
    std::filesystem::create_directories(d);
    ASSERT_TRUE(make_search_media(
        d, {{"song.mp3", {{"title", "1984"}, {"artist", "Björk"}, {"genre", "Jazz"}}},
            {"other.mp3", {{"title", "Hyperballad"}, {"artist", "Björk"}}},
            {"quote.mp3", {{"title", "x' OR '1'='1"}}}}));
    ASSERT_TRUE(
        shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
              "color=size=16x16:rate=10:duration=1 -c:v mpeg4 " +
              d + "/short.mp4"));
    db_ = new std::string(dir_->path() + "/index.db");
    const RunResult run = run_program(kProgram, {"--index", *db_, d});
    ASSERT_EQ(run.status, 1) << run.err;  // broken.mp3
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete db_;
  }

  static TempDir* dir_;
  static std::string* db_;
};

TempDir* IndexSearch::dir_ = nullptr;
std::string* IndexSearch::db_ = nullptr;

TEST_F(IndexSearch, TermsKindsAndConditions) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> found;
  };
  const Case cases[] = {
      {{"--search", "björk"}, {"song.mp3", "other.mp3"}},
      {{"--search", "bjork"}, {"song.mp3", "other.mp3"}},  // diacritics do not matter
      {{"--search", "hyper*"}, {"other.mp3"}},             // a prefix
      {{"--search", "title:1984"}, {"song.mp3"}},          // one column
      {{"--search", "björk NOT jazz"}, {"other.mp3"}},
      {{"--search", "canon", "--where", "ISOSpeed>=800"}, {"canon.jpg", "old.jpg"}},
      {{"--search", "", "--kind", "photo", "--where", "ISOSpeed<800"}, {"fuji.jpg"}},
      {{"--search", "", "--where", "Title=1984"}, {"song.mp3"}},  // a text of digits
      {{"--search", "", "--where", "DurationSecond>3600"}, {"long.mp4"}},
      {{"--search", "", "--where", "AcquisitionModel~eos"}, {"canon.jpg", "old.jpg"}},
      {{"--search", "", "--where", "Title=x' OR '1'='1"}, {"quote.mp3"}},  // data, not SQL
      {{"--search", "", "--where", "Title=x' OR 1=1 --"}, {}},
      {{"--search", "", "--where", "reason=corrupt"}, {"broken.mp3"}},
      {{"--search", "", "--kind", "video"}, {"long.mp4", "short.mp4"}},
      // The README's examples.
      {{"--search", "model:\"EOS 5D\"", "--where", "ISOSpeed>=800"}, {"canon.jpg", "old.jpg"}},
      {{"--search", "", "--where", "AcquisitionModel=Canon EOS 5D", "--where",
        "ContentCreationDate>=1609459200", "--where", "ContentCreationDate<1640995200"},
       {"canon.jpg"}},
      {{"--search", "creator:björk", "--kind", "audio"}, {"song.mp3", "other.mp3"}},
      {{"--search", "", "--kind", "video", "--where", "DurationSecond>3600"}, {"long.mp4"}},
      {{"--search", "", "--where", "reason!=unsupported"}, {"broken.mp3"}},
      {{"--search", "", "--where", "AcquisitionModel=Canon EOS 5D", "--where",
        "ContentCreationDate>=2021-01-01", "--where", "ContentCreationDate<2022-01-01"},
       {"canon.jpg"}},
      // A date alone is its whole day (UTC), as the photos view shows it; with a time, that second.
      {{"--search", "", "--where", "ContentCreationDate=2021-06-01"}, {"canon.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate!=2021-06-01"}, {"fuji.jpg", "old.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate<2021-06-01"}, {"old.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate<=2021-06-01"}, {"canon.jpg", "old.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate>2021-06-01"}, {"fuji.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate>=2021-06-01"}, {"canon.jpg", "fuji.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate=2021-06-01 10:00:00"}, {"canon.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate>2021-06-01T10:00"}, {"fuji.jpg"}},
      {{"--search", "", "--where", "ContentCreationDate<=1622541600"}, {"canon.jpg", "old.jpg"}},
      {{"--search", "", "--where", "ISOSpeed>=8e2"}, {"canon.jpg", "old.jpg"}},
      {{"--search", "", "--where", "ISOSpeed>-1000", "--where", "ISOSpeed< 1000"},
       {"canon.jpg", "fuji.jpg"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--index", *db_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_program(kProgram, args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(names_of(run.out), c.found) << testing::PrintToString(c.args);
  }
}

TEST_F(IndexSearch, BadQueriesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--search", "", "--where", "Colour=red"}, "--where: 'Colour' is neither an attribute key"},
      {{"--search", "", "--where", "Title"}, "--where wants ATTRIBUTE OP VALUE"},
      {{"--search", "björk AND"}, "cannot search: fts5: syntax error"},
      // What is not a number, against a number, would compare as a text, above every number.
      {{"--search", "", "--where", "DurationSecond>abc"},
       "--where 'DurationSecond>abc': DAXIMDDurationSecond is a number, and not 'abc'"},
      {{"--search", "", "--where", "ISOSpeed>=80O"}, "DAXIMDISOSpeed is a number, and not '80O'"},
      {{"--search", "", "--where", "size<1_000"}, "size is a number, and not '1_000'"},
      {{"--search", "", "--where", "result="}, "result is a number, and not ''"},
      {{"--search", "", "--where", "DurationSecond>-inf"}, "and not '-inf'"},
      {{"--search", "", "--where", "DurationSecond<nan"}, "and not 'nan'"},
      {{"--search", "", "--where", "Title==full"}, "--where 'Title==full': the operator is ="},
      {{"--search", "", "--where", "ContentCreationDate>=2021-02-30"},
       "DAXIMDContentCreationDate is an instant: give seconds since 1970-01-01 UTC or a date, "
       "YYYY-MM-DD or YYYY-MM-DD HH:MM:SS (UTC), not '2021-02-30'"},
      {{"--search", "", "--where", "ContentCreationDate>=2021-6-1"}, "not '2021-6-1'"},
      {{"--search", "", "--where", "ContentCreationDate>=2021-06-01 24:00"},
       "not '2021-06-01 24:00'"},
      {{"--search", "", "--where", "ContentCreationDate>=2021-06-01 10:00:00Z"}, "10:00:00Z'"},
      {{"--search", "", "--where", "DurationSecond>2021-06-01"},
       "DAXIMDDurationSecond is a number, and not '2021-06-01'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--index", *db_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_program(kProgram, args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(c.args);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The README's sqlite3 examples, on the views.
TEST_F(IndexSearch, ViewsAnswerTheReadmeQuestions) {
  const auto names = [](const Rows& rows) {
    std::set<std::string> out;
    for (const auto& row : rows) out.insert(row[0].substr(row[0].find_last_of('/') + 1));
    return out;
  };
  EXPECT_EQ(names(query(*db_,
                        "SELECT path FROM photos WHERE model = 'Canon EOS 5D' "
                        "AND taken LIKE '2021-%'")),
            std::set<std::string>{"canon.jpg"});
  EXPECT_EQ(query(*db_, "SELECT title FROM audio WHERE artist = 'Björk' ORDER BY album, title"),
            (Rows{{"1984"}, {"Hyperballad"}}));
  EXPECT_EQ(query(*db_, "SELECT reason, count(*) FROM failures GROUP BY reason"),
            (Rows{{"corrupt", "1"}}));
  EXPECT_EQ(names(query(*db_,
                        "SELECT path_text FROM files JOIN search ON search.rowid = files.id "
                        "WHERE search MATCH 'björk'")),
            (std::set<std::string>{"song.mp3", "other.mp3"}));
  EXPECT_EQ(names(query(*db_, "SELECT path FROM videos WHERE duration > 3600")),
            std::set<std::string>{"long.mp4"});
  const Rows failures = query(*db_, "SELECT path, kind, reason FROM failures");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(names({failures[0]}), std::set<std::string>{"broken.mp3"});
  EXPECT_EQ(failures[0][1], "audio");
  EXPECT_EQ(failures[0][2], "corrupt");
}

// Photos the plug-in's own exiv2 step throws on after the photo attributes are written (a CR3
// exiv2 finds corrupt, a GIF too short for exiv2 to know it): their rows are partial, in the
// photos view and found by their attributes, and among the failures too.
TEST(Index, PartialPhotosAreFoundByTheirAttributes) {
  TempDir dir;
  const std::string raw = dir.file("media/raw.cr3");
  std::filesystem::create_directories(dir.file("media"));
  std::filesystem::copy_file(sample_path("photo/exiftool__CanonRaw.cr3"), raw);
  const std::string gif =
      dir.write("media/tiny.gif", std::string("GIF89a\x07\x00\x05\x00\x00\x00\x00;", 14));
  const std::string db = dir.file("index.db");
  const RunResult run = run_program(kProgram, {"--index", db, dir.file("media")});
  EXPECT_EQ(run.status, 1) << run.err;  // an exception is still a failure
  EXPECT_NE(run.err.find("partial: 2 "), std::string::npos) << run.err;

  EXPECT_EQ(query(db, "SELECT model, width, height, partial FROM photos ORDER BY path"),
            (Rows{{"Canon EOS M50", "6000", "4000", "corrupted image metadata"},
                  {"", "7", "5", "corrupted image metadata"}}));
  EXPECT_EQ(query(db, "SELECT reason FROM failures ORDER BY path"),
            (Rows{{"exception"}, {"exception"}}));
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> found;
  };
  const Case cases[] = {
      {{"--search", "m50"}, {"raw.cr3"}},
      {{"--search", "", "--kind", "photo", "--where", "ISOSpeed>=800"}, {"raw.cr3"}},
      {{"--search", "", "--where", "partial=1", "--where", "ResolutionWidthDPI=7"}, {"tiny.gif"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--index", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult search = run_program(kProgram, args);
    EXPECT_EQ(search.status, 0) << testing::PrintToString(c.args) << search.err;
    EXPECT_EQ(names_of(search.out), c.found) << testing::PrintToString(c.args);
    EXPECT_NE(search.out.find("\"reason\":\"exception\",\"partial\":true,"), std::string::npos)
        << search.out;
  }
}

}  // namespace
