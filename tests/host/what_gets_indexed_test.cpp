// What gets indexed, on real folders, a real SQLite index and real inotify: the built-in list
// leaves a NAS's junk out by itself, each kind of rule and their order, re-runs and the watch
// following rules and marker files, --explain and --status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sqlite_rows.h"
#include "test_files.h"
#include "watching.h"

namespace {

const std::string kProgram = DAXI_EXTRACT;
const std::string kPlugin = TEST_PLUGIN;

using Names = std::set<std::string>;

// The paths of an index's rows, below `root` and without it.
Names rows_below(const std::string& db, const std::string& root) {
  Names names;
  for (const auto& row : query_while_written(db, "SELECT CAST(path AS TEXT) FROM files")) {
    names.insert(row[0].substr(root.size() + 1));
  }
  return names;
}

// The rows by kind and outcome that --status reads, and the same counted from the rows, as
// "kind outcome count" lines.
std::pair<std::string, std::string> kept_and_counted(const std::string& db) {
  const auto lines = [&](const char* sql) {
    const RunResult run = run_program("/usr/bin/sqlite3", {"-cmd", ".timeout 10000", db, sql});
    return run.out + run.err;
  };
  return {lines("SELECT kind, outcome, rows FROM outcome_counts WHERE rows > 0 ORDER BY 1, 2"),
          lines("SELECT kind, iif(result = 1, 'ok', coalesce(reason, 'failed')), count(*) "
                "FROM files GROUP BY 1, 2 ORDER BY 1, 2")};
}

// The paths a run printed, below `root`.
Names printed_below(const std::string& out, const std::string& root) {
  Names names;
  for (const Json::Value& line : parse_lines(out)) {
    const std::string path = line["path"].asString();
    names.insert(path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : path);
  }
  return names;
}

RunResult index_run(const std::string& db, std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugin", kPlugin, "--index", db});
  return run_program(kProgram, args);
}

// A share as a NAS serves it to Macs and Windows, with what a user wants beside each kind of
// junk; made at test time.
const char* const kWanted[] = {
    "music/album/01.mp3",  "music/album/02.flac", "photo/2024/IMG_1234.JPG",
    "photo/2024/clip.mp4", "video/film.mkv",
};
struct Junk {
  const char* path;
  const char* rule;  // what --explain names
};
const Junk kJunk[] = {
    {"photo/2024/._IMG_1234.JPG", "._*"},                                  // AppleDouble
    {"photo/2024/@eaDir/IMG_1234.JPG/SYNOPHOTO_THUMB_XL.jpg", "@eaDir/"},  // thumbnail cache
    {"photo/.@__thumb/IMG_1234.JPG", ".@__thumb/"},
    {"#snapshot/hourly-01/music/album/01.mp3", "#snapshot/"},  // every file once more
    {".snapshot/daily/video/film.mkv", ".snapshot/"},
    {"#recycle/old.mp3", "#recycle/"},  // recycle bins
    {"@Recycle/old.flac", "@Recycle/"},
    {"$RECYCLE.BIN/S-1-5-21/old.mp3", "$RECYCLE.BIN/"},
    {".Trash-1000/files/old.mp3", ".Trash-*/"},
    {"music/.hidden/secret.mp3", ".*"},  // hidden folders and files
    {"music/album/.DS_Store", ".DS_Store"},
    {"photo/Thumbs.db", "[Tt]humbs.db"},
    {"phone/ringtones/ring.mp3", ".nomedia"},  // a marker file's folder
    {"video/film2.mkv.part", "*.part"},        // partial downloads
    {"video/film3.mp4.crdownload", "*.crdownload"},
};

std::string make_share(const TempDir& dir) {
  for (const char* path : kWanted) dir.write(std::string("share/") + path);
  for (const Junk& junk : kJunk) dir.write(std::string("share/") + junk.path);
  dir.write("share/phone/.nomedia", "");
  return dir.file("share");
}

Names wanted() { return Names(std::begin(kWanted), std::end(kWanted)); }

// The built-in list and hidden names alone leave the junk out, walked, indexed or listed on
// standard input alike; --explain names the rule of each.
TEST(WhatGetsIndexed, DefaultsLeaveTheJunkOut) {
  TempDir dir;
  const std::string share = make_share(dir);
  const std::string db = dir.file("index.db");

  const RunResult walked = run_program(kProgram, {"--plugin", kPlugin, "-q", share});
  EXPECT_EQ(walked.status, 0) << walked.err;
  EXPECT_EQ(printed_below(walked.out, share), wanted());

  const RunResult indexed = index_run(db, {"-q", share});
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(rows_below(db, share), wanted());

  // Standard input's paths go by the same rules, matched below the --read-root that holds them.
  std::string list;
  for (const char* path : kWanted) list += share + "/" + path + "\n";
  for (const Junk& junk : kJunk) list += share + "/" + junk.path + "\n";
  const RunResult listed =
      run_program(kProgram, {"--plugin", kPlugin, "-q", "--stdin", "--read-root", share}, list);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(printed_below(listed.out, share), wanted());
  const std::string listed_db = dir.file("listed.db");
  const RunResult listed_index = run_program(
      kProgram, {"--plugin", kPlugin, "-q", "--index", listed_db, "--stdin", "--read-root", share},
      list);
  EXPECT_EQ(listed_index.status, 0) << listed_index.err;
  EXPECT_EQ(rows_below(listed_db, share), wanted());

  for (const Junk& junk : kJunk) {
    const std::string path = share + "/" + junk.path;
    const RunResult explained = run_program(kProgram, {"--explain", path, share});
    EXPECT_EQ(explained.status, 1) << junk.path << ": " << explained.out << explained.err;
    EXPECT_NE(explained.out.find(path + ": left out by '" + junk.rule + "'"), std::string::npos)
        << explained.out;
  }
  const RunResult marker =
      run_program(kProgram, {"--explain", share + "/phone/ringtones/ring.mp3", share});
  EXPECT_NE(marker.out.find("(marker file " + share + "/phone/.nomedia), on " + share + "/phone"),
            std::string::npos)
      << marker.out;
  for (const char* path : kWanted) {
    const RunResult explained =
        run_program(kProgram, {"--explain", share + "/" + path, "--index", db, share});
    EXPECT_EQ(explained.status, 0) << path << ": " << explained.out << explained.err;
    EXPECT_NE(explained.out.find("indexed, no rule matches it"), std::string::npos)
        << explained.out;
    EXPECT_NE(explained.out.find("the file is unchanged since"), std::string::npos)
        << explained.out;
  }
  // A change of mode moves the change time alone, which a run again reads the file for.
  const std::string moved = share + "/" + kWanted[0];
  std::filesystem::permissions(moved, std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  const RunResult explained = run_program(kProgram, {"--explain", moved, "--index", db, share});
  EXPECT_NE(explained.out.find("the file changed since; a run again reads it"), std::string::npos)
      << explained.out;
}

// Each kind of rule, and the last one that matches deciding.
TEST(WhatGetsIndexed, EachKindOfRuleAndTheirOrder) {
  TempDir dir;
  dir.write("r/a.mp3");
  dir.write("r/b.flac");
  dir.write("r/keep/k.mp3");
  dir.write("r/keep/k.flac");
  dir.write("r/cache/deep/c.mp3");
  dir.write("r/.hidden.mp3");
  dir.write("r/._a.mp3");
  dir.write("r/@eaDir/t.jpg");
  const std::string root = dir.file("r");
  const std::string rules = dir.write("rules.txt", "# a comment\n*.flac\n!keep/*.flac\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Names names;
  };
  const Case cases[] = {
      {"defaults", {}, {"a.mp3", "b.flac", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3"}},
      {"--exclude a name", {"--exclude", "*.flac"}, {"a.mp3", "keep/k.mp3", "cache/deep/c.mp3"}},
      {"--exclude a folder from the root",
       {"--exclude", "/keep/"},
       {"a.mp3", "b.flac", "cache/deep/c.mp3"}},
      {"--exclude the whole path",
       {"--exclude", root + "/keep/"},
       {"a.mp3", "b.flac", "cache/deep/c.mp3"}},
      {"--exclude **",
       {"--exclude", "**/cache/**"},
       {"a.mp3", "b.flac", "keep/k.mp3", "keep/k.flac"}},
      {"--include after --exclude",
       {"--exclude", "*.flac", "--include", "keep/*.flac"},
       {"a.mp3", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3"}},
      {"--exclude after --include",
       {"--include", "keep/*.flac", "--exclude", "*.flac"},
       {"a.mp3", "keep/k.mp3", "cache/deep/c.mp3"}},
      {"--exclude-from",
       {"--exclude-from", rules},
       {"a.mp3", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3"}},
      {"--hidden",
       {"--hidden"},
       {"a.mp3", "b.flac", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3", ".hidden.mp3"}},
      {"--no-default-excludes",
       {"--no-default-excludes"},
       {"a.mp3", "b.flac", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3", "@eaDir/t.jpg"}},
      {"--hidden --no-default-excludes",
       {"--hidden", "--no-default-excludes"},
       {"a.mp3", "b.flac", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3", ".hidden.mp3",
        "._a.mp3", "@eaDir/t.jpg"}},
      {"--include overrides the built-in list",
       {"--include", "@eaDir/"},
       {"a.mp3", "b.flac", "keep/k.mp3", "keep/k.flac", "cache/deep/c.mp3", "@eaDir/t.jpg"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--plugin", kPlugin, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(root);
    const RunResult run = run_program(kProgram, args);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(printed_below(run.out, root), c.names) << c.name;
  }
  // --explain names the option or the file and line that decides.
  const RunResult from_file =
      run_program(kProgram, {"--explain", root + "/b.flac", "--exclude-from", rules, root});
  EXPECT_NE(from_file.out.find("left out by '*.flac' (" + rules + ":2)"), std::string::npos)
      << from_file.out;
  const RunResult kept = run_program(kProgram, {"--explain", root + "/keep/k.flac", "--exclude",
                                                "*.flac", "--include", "keep/*.flac", root});
  EXPECT_EQ(kept.status, 0);
  EXPECT_NE(kept.out.find("indexed, kept by 'keep/*.flac' (--include option)"), std::string::npos)
      << kept.out;
  const RunResult missing = run_program(kProgram, {"--exclude-from", dir.file("none"), root});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("--exclude-from " + dir.file("none") + ": cannot read it: No such"),
            std::string::npos)
      << missing.err;
}

// Re-runs follow the rules: rows now left out go, those let in again come, and the files the
// change does not touch are not read again.
TEST(WhatGetsIndexed, ReRunsFollowRulesAndMarkers) {
  TempDir dir;
  dir.write("r/a.mp3");
  dir.write("r/b.flac");
  dir.write("r/phone/p.mp3");
  const std::string root = dir.file("r");
  const std::string db = dir.file("index.db");
  ASSERT_EQ(index_run(db, {"-q", root}).status, 0);
  ASSERT_EQ(rows_below(db, root), (Names{"a.mp3", "b.flac", "phone/p.mp3"}));

  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> args;
    Names rows;
    Names read;  // the files the run read again
  };
  const Step steps[] = {
      {"a rule added", [] {}, {"--exclude", "*.flac"}, {"a.mp3", "phone/p.mp3"}, {}},
      {"a marker file comes",
       [&] { dir.write("r/phone/.nomedia", ""); },
       {"--exclude", "*.flac"},
       {"a.mp3"},
       {}},
      {"the rule goes", [] {}, {}, {"a.mp3", "b.flac"}, {"b.flac"}},
      {"the marker goes",
       [&] { std::filesystem::remove(dir.file("r/phone/.nomedia")); },
       {},
       {"a.mp3", "b.flac", "phone/p.mp3"},
       {"phone/p.mp3"}},
      // A root left out whole is not mistaken for an unmounted share, whose rows stay.
      {"a marker file in the root", [&] { dir.write("r/.daxiignore", ""); }, {}, {}, {}},
  };
  for (const Step& step : steps) {
    step.change();
    std::vector<std::string> args = {"--print", "-q"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    args.push_back(root);
    const RunResult run = index_run(db, args);
    EXPECT_EQ(run.status, 0) << step.name << ": " << run.err;
    EXPECT_EQ(rows_below(db, root), step.rows) << step.name;
    EXPECT_EQ(printed_below(run.out, root), step.read) << step.name;
    const auto [kept, counted] = kept_and_counted(db);
    EXPECT_EQ(kept, counted) << step.name;
  }
  // The summary says when the rules changed.
  const RunResult changed = index_run(db, {"--exclude", "x", root});
  EXPECT_NE(changed.err.find("the rules changed since the index was last written"),
            std::string::npos)
      << changed.err;
  const RunResult same = index_run(db, {"--exclude", "x", root});
  EXPECT_EQ(same.err.find("the rules changed"), std::string::npos) << same.err;
}

// A link to a folder outside the roots is not followed, since the workers may read only below
// the roots; one to a folder inside is, once (by the name that comes first). --explain says
// which.
TEST(WhatGetsIndexed, LinksOutOfTheRootsAreNotFollowed) {
  TempDir dir;
  dir.write("r/a.mp3");
  dir.write("r/inside/b.mp3");
  dir.write("other/c.mp3");
  const std::string root = dir.file("r");
  std::filesystem::create_directory_symlink(dir.file("other"), root + "/out");
  std::filesystem::create_directory_symlink("inside", root + "/in");
  const RunResult run = run_program(kProgram, {"--plugin", kPlugin, root});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(printed_below(run.out, root), (Names{"a.mp3", "in/b.mp3"}));
  EXPECT_NE(run.err.find(root + "/out: not followed, a link to a folder outside the roots (give " +
                         dir.file("other") + " as a PATH to index it)"),
            std::string::npos)
      << run.err;
  // Given as a root of its own, the folder is read, through the link or not.
  const RunResult both = run_program(kProgram, {"--plugin", kPlugin, "-q", root, root + "/out"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(printed_below(both.out, root), (Names{"a.mp3", "in/b.mp3", "out/c.mp3"}));

  const RunResult out = run_program(kProgram, {"--explain", root + "/out/c.mp3", root});
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("left out, reached through a link to a folder outside the roots (it is " +
                         dir.file("other/c.mp3")),
            std::string::npos)
      << out.out;
  EXPECT_EQ(run_program(kProgram, {"--explain", root + "/in/b.mp3", root}).status, 0);
}

// The watch sets no watch in a folder left out, ignores what happens there, and follows a marker
// file coming and going without a restart.
TEST(WhatGetsIndexed, WatchFollowsRulesAndMarkers) {
  TempDir dir;
  dir.write("r/a.mp3");
  dir.write("r/phone/p.mp3");
  dir.write("r/phone/sub/q.mp3");
  for (int i = 0; i < 5; ++i) dir.write("r/@eaDir/t" + std::to_string(i) + "/x.jpg");
  dir.write("r/.hidden/deep/h.mp3");
  dir.write("other/o.mp3");
  const std::string root = dir.file("r");
  std::filesystem::create_directory_symlink(dir.file("other"), root + "/out");
  const std::string db = dir.file("index.db");
  Watching watching(kProgram, kPlugin, dir, {"--settle", "0.2", root});
  ASSERT_TRUE(watching.ready()) << watching.err();
  // The root, phone and phone/sub: none of the folders left out, nor the link out of the root.
  EXPECT_NE(watching.err().find("watching 3 folders"), std::string::npos) << watching.err();
  EXPECT_EQ(rows_below(db, root), (Names{"a.mp3", "phone/p.mp3", "phone/sub/q.mp3"}));

  // What happens in a folder left out, or to a name left out, is not read.
  dir.write("r/@eaDir/t0/new.mp3");
  dir.write("r/.hidden/deep/new.mp3");
  dir.write("r/._a.mp3");
  dir.write("r/film.mkv.part");
  std::filesystem::create_directories(dir.file("r/#recycle/x"));
  dir.write("r/#recycle/x/gone.mp3");
  dir.write("r/marker-probe.mp3");
  ASSERT_TRUE(eventually([&] { return rows_below(db, root).count("marker-probe.mp3") > 0; }));
  EXPECT_EQ(rows_below(db, root),
            (Names{"a.mp3", "marker-probe.mp3", "phone/p.mp3", "phone/sub/q.mp3"}));

  // A file moved into a folder left out loses its row; one moved out of it gains one.
  std::filesystem::rename(dir.file("r/a.mp3"), dir.file("r/@eaDir/a.mp3"));
  ASSERT_TRUE(eventually([&] { return rows_below(db, root).count("a.mp3") == 0; }));
  std::filesystem::rename(dir.file("r/@eaDir/t1/x.jpg"), dir.file("r/x.jpg"));
  ASSERT_TRUE(eventually([&] { return rows_below(db, root).count("x.jpg") > 0; }));

  // A marker file comes: the rows below its folder go; it goes: they come back, and files made
  // meanwhile are found.
  dir.write("r/phone/.nomedia", "");
  ASSERT_TRUE(eventually([&] { return rows_below(db, root).count("phone/p.mp3") == 0; }))
      << watching.err();
  EXPECT_EQ(rows_below(db, root), (Names{"marker-probe.mp3", "x.jpg"}));
  dir.write("r/phone/sub/while-marked.mp3");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(rows_below(db, root).count("phone/sub/while-marked.mp3"), 0u);
  std::filesystem::remove(dir.file("r/phone/.nomedia"));
  ASSERT_TRUE(eventually([&] {
    return rows_below(db, root).count("phone/sub/while-marked.mp3") > 0;
  })) << watching.err();
  EXPECT_EQ(rows_below(db, root), (Names{"marker-probe.mp3", "x.jpg", "phone/p.mp3",
                                         "phone/sub/q.mp3", "phone/sub/while-marked.mp3"}));
  // Its folders are watched again.
  dir.write("r/phone/sub/after.mp3");
  ASSERT_TRUE(eventually([&] { return rows_below(db, root).count("phone/sub/after.mp3") > 0; }));
  const RunResult status = run_program(kProgram, {"--index", db, "--status"});
  EXPECT_NE(status.out.find("a watch is keeping it current (process " +
                            std::to_string(watching.pid()) + "), between scans"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(watching.stop(), 0);
  EXPECT_EQ(printed_below(watching.out(), root).count("@eaDir/t0/new.mp3"), 0u);
  // Moves, removals and rows left out kept the counts of --status true.
  const auto [kept, counted] = kept_and_counted(db);
  EXPECT_EQ(kept, counted);
  EXPECT_NE(kept.find("audio|ok|"), std::string::npos) << kept;
}

// --status: the rows by kind and outcome, and a run's progress read beside it, with a time left
// within a factor of two of the real one.
TEST(WhatGetsIndexed, StatusShowsRowsAndAMovingProgress) {
  TempDir dir;
  const int files = 240;
  for (int i = 0; i < files; ++i) dir.write("r/slow-" + std::to_string(i) + ".mp3");
  dir.write("r/fail.mp3");
  const std::string root = dir.file("r");
  const std::string db = dir.file("index.db");

  const pid_t pid = start_program({kProgram, "--plugin", kPlugin, "--index", db, "-j", "1", root});
  ASSERT_GT(pid, 0);
  const std::regex progress(
      R"((\d+) files found, (\d+) handled \((\d+) read\), (\d+) left\n  (\d+) files/s, about ([0-9.]+) s left)");
  std::vector<uint64_t> handled;
  double estimate = -1;
  std::chrono::steady_clock::time_point estimated_at;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const RunResult run = run_program(kProgram, {"--index", db, "--status"});
    // Until the run has made the index, there is none to read.
    if (run.status != 0) {
      EXPECT_TRUE(run.err.find(": no index there") != std::string::npos ||
                  run.err.find(": an empty database, not an index yet") != std::string::npos ||
                  run.err.find(": not an index of daxi-extract") != std::string::npos)
          << run.err;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::smatch m;
    if (std::regex_search(run.out, m, progress)) {
      EXPECT_EQ(m[1].str(), std::to_string(files + 1)) << run.out;
      handled.push_back(std::stoull(m[2]));
      // Once a third is done, the rate has settled.
      if (estimate < 0 && handled.back() > files / 3) {
        estimate = std::stod(m[6]);
        estimated_at = std::chrono::steady_clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double actual =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - estimated_at).count();
  ASSERT_GE(handled.size(), 2u);
  EXPECT_GT(handled.back(), handled.front());
  ASSERT_GE(estimate, 0);
  EXPECT_GE(estimate, actual / 2) << "estimated " << estimate << " s, took " << actual;
  EXPECT_LE(estimate, actual * 2) << "estimated " << estimate << " s, took " << actual;

  // Reading is no write: the empty log that the first reader makes once the writer removed its
  // own does not move the time of the last write.
  const time_t ended = std::time(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const RunResult after = run_program(kProgram, {"--index", db, "--status"});
  EXPECT_NE(after.out.find(": " + std::to_string(files + 1) + " files, "), std::string::npos)
      << after.out;
  EXPECT_TRUE(std::regex_search(after.out, std::regex(R"(  audio +241: not-found 1, ok 240\n)")))
      << after.out;
  EXPECT_NE(after.out.find("no run is writing it\n"), std::string::npos) << after.out;
  std::smatch written;
  ASSERT_TRUE(std::regex_search(after.out, written,
                                std::regex(R"(last written (\d+-\d+-\d+ \d+:\d+:\d+) UTC)")))
      << after.out;
  tm parts{};
  ASSERT_NE(strptime(written[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &parts), nullptr);
  EXPECT_LE(timegm(&parts), ended) << after.out;

  // A run killed midway leaves its progress behind, which --status tells from a live one.
  const pid_t killed =
      start_program({kProgram, "--plugin", kPlugin, "--index", db, "--reindex", "-j", "1", root});
  ASSERT_GT(killed, 0);
  // A re-run's total is its rows, counted once the scan has lasted a second.
  ASSERT_TRUE(eventually([&] {
    return run_program(kProgram, {"--index", db, "--status"})
               .out.find("\n  " + std::to_string(files + 1) + " files found, ") !=
           std::string::npos;
  }));
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  const RunResult stale = run_program(kProgram, {"--index", db, "--status"});
  EXPECT_NE(stale.out.find("no run is writing it; the last one (process " + std::to_string(killed) +
                           ") ended before it finished"),
            std::string::npos)
      << stale.out;
  // The rows the killed run read again were updated, and the counts went with them.
  const auto [kept, counted] = kept_and_counted(db);
  EXPECT_EQ(kept, counted);

  const RunResult none = run_program(kProgram, {"--index", dir.file("none.db"), "--status"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find(dir.file("none.db") + ": no index there"), std::string::npos) << none.err;
}

}  // namespace
