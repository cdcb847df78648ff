// What a run leaves in the index beside the rows: the rules it went by and how far it is, and
// what --status and --explain read of them.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "common/json.h"
#include "index/index.h"
#include "index/schema.h"
#include "index/sql.h"

namespace daxi::host {
namespace {

// How long a Reader's statement waits for a lock another connection holds before the step gives up
// and becomes an IndexError.
const int kBusyMilliseconds = 5000;

// Wall-clock time, unlike the steady now_ms of writer.cpp: these values are stored in the index,
// read by another process and printed as dates. The two clocks must not be mixed in one
// subtraction.
int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Takes whole seconds, so callers that hold milliseconds divide by 1000 first; 0 gives "1970-01-01
// 00:00:00 UTC".
std::string utc_time(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB"; MiB is the largest unit, so a GiB shows as
// "1024.0 MiB".
std::string size_text(int64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

// The unit coarsens as the time grows: 9.5 gives "9.5 s", 119.6 rounds to 120 and gives "2 min",
// 150 gives "3 min". From 7200 s on the minutes are cut, not rounded: 7290 gives "2 h 1 min".
std::string duration_text(double seconds) {
  if (seconds < 10) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  const int64_t s = static_cast<int64_t>(seconds + 0.5);
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return std::to_string((s + 30) / 60) + " min";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

// Tells "no such table" (SQLITE_DONE) from a failed read, which throws, so that a busy or damaged
// index is not taken for one that lacks the table. The text in doing completes the message.
bool has_table(sqlite3* db, const std::string& file, const char* name, const char* doing) {
  Statement find(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", file);
  sqlite3_bind_text(find.get(), 1, name, -1, SQLITE_STATIC);
  const int code = sqlite3_step(find.get());
  if (code != SQLITE_ROW && code != SQLITE_DONE) {
    throw IndexError(file + ": cannot " + doing + ": " + sqlite3_errmsg(db));
  }
  return code == SQLITE_ROW;
}

// A read-only connection that waits for a writer's commit instead of failing.
class Reader {
 public:
  explicit Reader(const std::string& file) : file_(file) {
    if (access(file.c_str(), F_OK) != 0) {
      throw IndexError(file + ": no index there (" + std::strerror(errno) + ")");
    }
    // SQLite may hand out a connection even when opening fails. The destructor does not run for a
    // constructor that throws, so the connection is closed here, and only after its message has
    // been copied, since closing frees that message.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw IndexError(file + ": cannot open the index: " + why);
    }
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
  }
  ~Reader() { sqlite3_close(db_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool has_table(const char* name) {
    // The qualified name is needed: a plain has_table would find this member, not the function
    // above.
    return daxi::host::has_table(db_, file_, name, "read the index");
  }

  // Leaves the statement on its row so that the caller can read the columns, where Index::step
  // resets it at once.
  int step(sqlite3_stmt* statement, const char* doing) {
    const int code = sqlite3_step(statement);
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
      throw IndexError(file_ + ": cannot " + doing + ": " + sqlite3_errmsg(db_));
    }
    return code;
  }

  // "" stands for a missing table as well as a missing key, so an index without the state table
  // reads as one with nothing noted.
  std::string state(const char* key) {
    if (!has_table("state")) return "";
    Statement get(db_, "SELECT value FROM state WHERE key = ?1", file_);
    sqlite3_bind_text(get.get(), 1, key, -1, SQLITE_STATIC);
    return step(get.get(), "read the index") == SQLITE_ROW ? column_bytes(get.get(), 0) : "";
  }

  sqlite3* db() const { return db_; }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  sqlite3* db_ = nullptr;
};

// The outcome as --status counts it (DAXI_OUTCOME_SQL): ok, else the reason, else failed.
std::string outcome(sqlite3_stmt* row, int result_column, int reason_column) {
  // A NULL result is a file for which bind_file had no call to record; it is told by its reason.
  // The order of the cases has to match the SQL expression, or this row's outcome would differ
  // from the one it is counted under.
  if (sqlite3_column_type(row, result_column) != SQLITE_NULL &&
      sqlite3_column_int(row, result_column) == 1) {
    return "ok";
  }
  const std::string reason = column_bytes(row, reason_column);
  return reason.empty() ? "failed" : reason;
}

// Whether a writer holds the index: each takes the file's lock for as long as it runs.
bool writer_running(const std::string& file) {
  // A shared lock that is refused at once means that someone holds the exclusive one. When it is
  // granted, closing the descriptor gives it back straight away, so the question keeps no writer
  // out for long. A file that cannot be opened counts as having no writer.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

// A run's progress as its last commit wrote it, with the rate and the time left that follow.
RunProgress read_progress(const std::string& text) {
  RunProgress progress;
  Json::Value value;
  // No row, broken JSON and JSON that is not an object all come back with present unset, which
  // status_text reads as no scan under way.
  if (text.empty() || !parse_json(text, &value) || !value.isObject()) return progress;
  progress.present = true;
  progress.pid = value["pid"].asInt64();
  progress.found = value["found"].asUInt64();
  progress.handled = value["handled"].asUInt64();
  progress.read = value["read"].asUInt64();
  progress.counted = value["counted"].asBool();
  progress.started_ms = value["started_ms"].asInt64();
  progress.updated_ms = value["updated_ms"].asInt64();
  // At least 1 ms, so that the rate never divides by zero. With 5000 found, 1000 handled and 20 s
  // between start and last commit, the rate is 50 files/s, 4000 are left and that takes 80 s; read
  // one second after the commit, 79 s remain.
  const double elapsed =
      static_cast<double>(std::max<int64_t>(progress.updated_ms - progress.started_ms, 1)) / 1000;
  // The counts are unsigned and are loaded one after the other while the scan goes on, so handled
  // may be ahead of found; a plain subtraction would then wrap to a huge number.
  progress.left = progress.found > progress.handled ? progress.found - progress.handled : 0;
  progress.rate = static_cast<double>(progress.handled) / elapsed;
  // Until the count is complete, left is only what is known so far, and no time is worked out from
  // it.
  if (progress.counted && progress.rate > 0) {
    // From the last commit, which is at most a second or so old.
    const double since =
        static_cast<double>(std::max<int64_t>(now_ms() - progress.updated_ms, 0)) / 1000;
    // Held at zero when the last commit is older than the estimate, because progress_lines takes a
    // negative value as "not known".
    progress.seconds_left =
        std::max(static_cast<double>(progress.left) / progress.rate - since, 0.0);
  }
  return progress;
}

std::string progress_lines(const RunProgress& progress) {
  std::string lines = "a run is writing it (process " + std::to_string(progress.pid) + ", since " +
                      utc_time(progress.started_ms / 1000) + "):\n";
  lines += "  " + std::to_string(progress.found) + " files found" +
           (progress.counted ? "" : " so far") + ", " + std::to_string(progress.handled) +
           " handled (" + std::to_string(progress.read) + " read), " +
           std::to_string(progress.left) + " left\n";
  char rate_text[64];
  std::snprintf(rate_text, sizeof rate_text, "%.0f files/s", progress.rate);
  lines += std::string("  ") + rate_text;
  // When the files are counted but no estimate could be made, neither branch applies and the line
  // shows the rate alone.
  if (progress.seconds_left >= 0) {
    lines += ", about " + duration_text(progress.seconds_left) + " left";
  } else if (!progress.counted) {
    lines += ", the files are still being counted";
  }
  return lines + " (as of " + utc_time(progress.updated_ms / 1000) + ")\n";
}

// One expression serves the first count, the triggers and the full count in stats.cpp. If they
// named an outcome differently, the triggers would take from one pair what was added to another.
#define DAXI_OUTCOME(row) DAXI_OUTCOME_SQL(row)

// The table is filled before the triggers exist, so no row is counted twice. A row that goes from
// "failed" to "ok" takes one from its kind's "failed" and adds one to its "ok", which is inserted
// at 1 if new. A pair that falls to 0 stays, which is why Index::stats asks for rows > 0. Updates
// of other columns, such as a device number or a moved path, fire nothing.
const char kOutcomeCounts[] =
    "CREATE TABLE outcome_counts (kind TEXT NOT NULL, outcome TEXT NOT NULL, "
    "rows INTEGER NOT NULL, PRIMARY KEY (kind, outcome)) WITHOUT ROWID;\n"
    "INSERT INTO outcome_counts SELECT kind, " DAXI_OUTCOME("files") ", count(*) FROM files "
    "GROUP BY 1, 2;\n"
    "CREATE TRIGGER outcome_added AFTER INSERT ON files BEGIN "
    "INSERT INTO outcome_counts VALUES (NEW.kind, " DAXI_OUTCOME("NEW") ", 1) "
    "ON CONFLICT DO UPDATE SET rows = rows + 1; END;\n"
    "CREATE TRIGGER outcome_removed AFTER DELETE ON files BEGIN "
    "UPDATE outcome_counts SET rows = rows - 1 WHERE kind = OLD.kind AND "
    "outcome = " DAXI_OUTCOME("OLD") "; END;\n"
    "CREATE TRIGGER outcome_changed AFTER UPDATE OF kind, result, reason ON files BEGIN "
    "UPDATE outcome_counts SET rows = rows - 1 WHERE kind = OLD.kind AND "
    "outcome = " DAXI_OUTCOME("OLD") "; "
    "INSERT INTO outcome_counts VALUES (NEW.kind, " DAXI_OUTCOME("NEW") ", 1) "
    "ON CONFLICT DO UPDATE SET rows = rows + 1; END;\n";
#undef DAXI_OUTCOME

// One row a key: "rules" for the fingerprint, "writer" for a watch and "progress" for a scan under
// way.
const char kStateTable[] =
    "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

}  // namespace

// Pass false when a transaction is already open: SQLite refuses a BEGIN inside another.
void Index::keep_outcome_counts(bool own_transaction) {
  const auto present = [&](const char* name) {
    return has_table(db_, file_, name, "set up the index");
  };
  // An index that has both tables is left without taking the write lock.
  if (present("outcome_counts") && present("state")) return;
  // Counted once from the rows there, in the transaction that sets the triggers up.
  if (own_transaction) exec("BEGIN IMMEDIATE", "set up the index");
  // Asked again now that the write lock may be held: one table can exist without the other, and
  // the script's plain CREATE TABLE fails on one that is there.
  if (!present("outcome_counts")) exec(kOutcomeCounts, "set up the index");
  exec(kStateTable, "set up the index");
  if (own_transaction) exec("COMMIT", "set up the index");
}

// Stores the new fingerprint and returns the former one, "" when there was none, so that the
// caller can compare them. The work runs on the writer's thread, and run_now waits for it, so
// capturing locals by reference is sound here.
std::string Index::swap_rules(const std::string& fingerprint) {
  std::string before;
  run_now([&] {
    // Opened before the read, so that no other writer can change the row between reading and
    // replacing it.
    begin();
    Statement get(db_, "SELECT value FROM state WHERE key = 'rules'", file_);
    const int code = sqlite3_step(get.get());
    check(code, "read the index");
    if (code == SQLITE_ROW) before = column_bytes(get.get(), 0);
    // Ends the read before its row is replaced and before row_done may commit.
    sqlite3_reset(get.get());
    if (code == SQLITE_ROW && before == fingerprint) return;
    Statement set(db_, "INSERT OR REPLACE INTO state (key, value) VALUES ('rules', ?1)", file_);
    bind_text(set.get(), 1, fingerprint);
    step(set.get(), "record the rules");
    row_done();
  });
  return before;
}

void Index::note_writer(bool watch) {
  run_now([&] {
    begin();
    // A plain run's progress row names its process; a watch, which runs for long, is noted for
    // the time between its scans. Nothing is written when there is nothing to change, so that an
    // unchanged re-run commits no page.
    if (!watch) {
      exec("DELETE FROM state WHERE key = 'writer'", "record the writer");
      return;
    }
    Json::Value about(Json::objectValue);
    about["pid"] = static_cast<Json::Int64>(getpid());
    about["watch"] = watch;
    const std::string text = json_text(about);
    // REPLACE keeps a single writer row, whatever an earlier watch left.
    Statement set(db_, "INSERT OR REPLACE INTO state (key, value) VALUES ('writer', ?1)", file_);
    bind_text(set.get(), 1, text);
    step(set.get(), "record the writer");
    row_done();
  });
}

// Asked through the writer's queue, so rows queued earlier are already written when the query
// runs. It stops at the first match, whatever the size of the tree.
bool Index::has_rows_below(const std::string& path) {
  bool found = false;
  run_now([&] {
    Statement any(db_,
                  (std::string("SELECT 1 FROM files WHERE ") + kTreeCondition + " LIMIT 1").c_str(),
                  file_);
    bind_tree(any.get(), path);
    const int code = sqlite3_step(any.get());
    check(code, "read the index");
    found = code == SQLITE_ROW;
  });
  return found;
}

// Returns without waiting, so the lambda owns copies of the roots and the callback. The callback
// runs on the writer's thread and must not call run_now or flush, which would wait for that same
// thread to finish. If the count fails, it is not called, and the error surfaces at a later call
// into the queue. A row below two of the roots counts twice.
void Index::count_rows_later(const std::vector<std::string>& roots,
                             std::function<void(uint64_t)> counted) {
  write_later([this, roots, counted] {
    Statement rows(db_, (std::string("SELECT count(*) FROM files WHERE ") + kTreeCondition).c_str(),
                   file_);
    uint64_t total = 0;
    for (const std::string& root : roots) {
      bind_tree(rows.get(), root);
      const int code = sqlite3_step(rows.get());
      if (code == SQLITE_ROW) total += static_cast<uint64_t>(sqlite3_column_int64(rows.get(), 0));
      // Reset before the check, so that the statement can be bound to the next root; the result
      // code is already kept.
      sqlite3_reset(rows.get());
      check(code, "count the rows");
    }
    counted(total);
  });
}

void Index::begin_progress() {
  // The counters are cleared before progress_ is set, so that no commit writes the figures of an
  // earlier scan.
  set_progress(0, false, 0, 0);
  run_now([this] {
    begin();
    // Set on the writer's thread, where commit_now reads it, so it needs no lock. From here on
    // each commit also calls write_progress_now.
    progress_ = true;
    progress_started_ = now_ms();
  });
}

void Index::end_progress() {
  run_now([this] {
    // A call without a matching begin_progress changes nothing.
    if (!progress_) return;
    // Cleared before the row is deleted: otherwise the next commit_now would write the row again,
    // and a finished run would look like one cut short.
    progress_ = false;
    // Committed with the run's last rows, by the commit that ends every scan.
    begin();
    exec("DELETE FROM state WHERE key = 'progress'", "record the progress");
  });
}

// Called by commit_now just before COMMIT, so the row lands with the file rows of that
// transaction. It must not call row_done, which could commit again from within the commit.
void Index::write_progress_now() {
  // Not for a scan shorter than a second, such as an unchanged re-run's: none would see it, and
  // the row would cost that scan two commits of its own.
  const int64_t kFirstAfterMs = 1000;
  if (now_ms() - progress_started_ < kFirstAfterMs) return;
  Json::Value progress(Json::objectValue);
  progress["pid"] = static_cast<Json::Int64>(getpid());
  progress["started_ms"] = static_cast<Json::Int64>(progress_started_);
  // The moment of this commit; read_progress takes the rate up to it and subtracts the time that
  // has passed since.
  progress["updated_ms"] = static_cast<Json::Int64>(now_ms());
  progress["found"] = static_cast<Json::UInt64>(progress_found_.load());
  progress["counted"] = progress_counted_.load();
  progress["handled"] = static_cast<Json::UInt64>(progress_handled_.load());
  progress["read"] = static_cast<Json::UInt64>(progress_read_.load());
  const std::string text = json_text(progress);
  Statement set(db_, "INSERT OR REPLACE INTO state (key, value) VALUES ('progress', ?1)", file_);
  bind_text(set.get(), 1, text);
  step(set.get(), "record the progress");
}

IndexStatus read_index_status(const std::string& file) {
  IndexStatus status;
  status.file = file;
  // The figures the search service gives, from the same code.
  const IndexStats stats = Index(file, Index::Mode::kRead).stats();
  for (const OutcomeCount& count : stats.outcomes) {
    status.by_kind[count.kind][count.outcome] += count.count;
  }
  status.files = stats.files;
  status.bytes = static_cast<int64_t>(stats.bytes);
  status.written = stats.written_at;
  Reader reader(file);
  status.progress = read_progress(reader.state("progress"));
  Json::Value writer;
  // Anything but a JSON object leaves the process and the watch flag at their defaults.
  if (parse_json(reader.state("writer"), &writer) && writer.isObject()) {
    status.writer_pid = writer["pid"].asInt64();
    status.watching = writer["watch"].asBool();
  }
  // Told by the lock rather than the process number, which another process may have taken since.
  status.writing = writer_running(file);
  return status;
}

std::string status_text(const IndexStatus& status) {
  std::string text = "index " + status.file + ": " + std::to_string(status.files) + " files, " +
                     size_text(status.bytes) + ", last written " + utc_time(status.written) + "\n";
  for (const auto& [kind, outcomes] : status.by_kind) {
    uint64_t total = 0;
    std::string parts;
    for (const auto& [name, count] : outcomes) {
      total += count;
      parts += (parts.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    char line[64];
    // The total comes first, then each outcome: a kind with 10 "ok" and 2 "failed" shows 12. The
    // buffer cuts a very long kind short, while the outcomes are appended outside it.
    std::snprintf(line, sizeof line, "  %-9s %8" PRIu64 ": ", kind.c_str(), total);
    text += line + parts + "\n";
  }
  // The progress row and the lock together tell the state. Both: a scan is under way. The row
  // alone: the run died, since end_progress would have deleted it. The lock alone: a writer is
  // between scans. Neither: the index is idle.
  if (status.progress.present && status.writing) return text + progress_lines(status.progress);
  if (status.progress.present) {
    return text + "no run is writing it; the last one (process " +
           std::to_string(status.progress.pid) + ") ended before it finished\n";
  }
  if (!status.writing) return text + "no run is writing it\n";
  const std::string who =
      status.writer_pid > 0 ? " (process " + std::to_string(status.writer_pid) + ")" : "";
  if (status.watching) return text + "a watch is keeping it current" + who + ", between scans\n";
  return text + "a run is writing it" + who + ", between scans\n";
}

std::string index_status(const std::string& file) { return status_text(read_index_status(file)); }

// The path is compared byte for byte with the stored one, so it has to come in the form the index
// keeps.
std::string index_row_state(const std::string& file, const std::string& path) {
  Reader reader(file);
  if (!reader.has_table("files")) throw IndexError(file + ": not an index of daxi-extract");
  // The LEFT JOIN still gives the file's row when its producer has no entry; the description is
  // then empty.
  Statement row(reader.db(),
                "SELECT f.indexed_at, f.producer, p.description, f.result, f.reason, f.kind, "
                "f.inode, f.size, f.mtime_ns, f.ctime_ns FROM files f LEFT JOIN producers p ON "
                "p.id = f.producer WHERE f.path = ?1",
                file);
  // Bound as a blob because paths are stored as blobs, and SQLite never finds a text equal to a
  // blob.
  bind_blob(row.get(), 1, path);
  if (reader.step(row.get(), "look the file up") != SQLITE_ROW) {
    return "index " + file + ": no row for it\n";
  }
  sqlite3_stmt* r = row.get();
  std::string text = "index " + file + ": indexed " + utc_time(sqlite3_column_int64(r, 0)) + ", " +
                     column_bytes(r, 5) + ", " + outcome(r, 3, 4) + "\n";
  const std::string description = column_bytes(r, 2);
  // Shows the first line of the description only; without a line break find gives npos, and substr
  // takes it whole.
  text += "  by producer " + column_bytes(r, 1) + " (" +
          description.substr(0, description.find('\n')) + ")\n";
  struct stat st;
  // The same four values that needs_reading compares. The device is left out, since a remount
  // renumbers it without changing the file. Any failure of stat is reported as gone, with its
  // reason.
  if (stat(path.c_str(), &st) != 0) {
    text += "  the file is gone since: " + std::string(std::strerror(errno)) + "\n";
  } else if (const FileStat now = file_stat(st);
             static_cast<int64_t>(now.inode) != sqlite3_column_int64(r, 6) ||
             now.size != sqlite3_column_int64(r, 7) || now.mtime_ns != sqlite3_column_int64(r, 8) ||
             now.ctime_ns != sqlite3_column_int64(r, 9)) {
    text += "  the file changed since; a run again reads it\n";
  } else {
    // Speaks of the file alone: a run still reads it when the producer differs or a reindex is
    // asked for.
    text += "  the file is unchanged since\n";
  }
  return text;
}

}  // namespace daxi::host
