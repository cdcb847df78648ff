// The index: one SQLite database of every file's outcome, brought up to date by re-runs that read
// only new and changed files, and searched with FTS5. Written by the program's own process only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/producer.h"
#include "common/task.h"

struct sqlite3;
struct sqlite3_stmt;

namespace daxi::host {

// The index cannot be opened, read or written; the text names the file and the reason. A
// transient one (a full disk, another writer) may pass by itself, and trying later may work.
struct IndexError : std::runtime_error {
  explicit IndexError(const std::string& what, bool is_transient = false)
      : std::runtime_error(what), transient(is_transient) {}
  bool transient;
};

// A search the index refuses; `reason` says why without naming the file, for a client of the
// search service.
struct QueryRefused : IndexError {
  QueryRefused(const std::string& file, const std::string& why)
      : IndexError(file + ": " + why), reason(why) {}
  std::string reason;
};
// The search's terms are not a query FTS5 reads.
struct BadQuery : QueryRefused {
  using QueryRefused::QueryRefused;
};
// The search went past its bound of time, or has more terms or conditions than one may have.
struct QueryTooCostly : QueryRefused {
  using QueryRefused::QueryRefused;
};

// One --where condition: an attribute (or a column: path, kind, reason, result, size, partial), an
// operator among = != < <= > >= and ~ (contains), and a value. Never part of the SQL text.
struct Condition {
  std::string column;  // a column's name, or "" for an attribute
  std::string key;     // the attribute's key
  std::string op;
  std::string value;
  // The value of a numeric attribute or column, which must be a number; an instant's may be a
  // date, a day long (up to `until`) when given without a time.
  bool numeric = false;
  double number = 0;
  double until = 0;
};
// False with the reason in *error when the text is not such a condition.
bool parse_condition(const std::string& text, Condition* condition, std::string* error);

struct SearchQuery {
  std::string terms;  // FTS5 query syntax; empty for every file
  std::vector<std::string> kinds;
  std::vector<Condition> conditions;
  uint64_t limit = 0;  // the most matches to give, 0 for all of them
  uint64_t offset = 0;
};

struct FacetCount {
  std::string value;
  uint64_t count = 0;
};

// What a search matches as a whole: how many files, and the most frequent values among them of
// the kind and of a few attributes (model, year taken, artist, album, genre).
struct SearchSummary {
  uint64_t total = 0;
  std::vector<std::pair<std::string, std::vector<FacetCount>>> facets;
};

// The files of one kind with one outcome ("ok", or the reason a file gave no result 1).
struct OutcomeCount {
  std::string kind;
  std::string outcome;
  uint64_t count = 0;
};

// A row's outcome as the counts name it: ok, else its reason, else failed. SQL of the row's
// table name or alias.
#define DAXI_OUTCOME_SQL(row) "iif(" row ".result = 1, 'ok', coalesce(" row ".reason, 'failed'))"

// The index as a whole.
struct IndexStats {
  uint64_t files = 0;
  std::vector<OutcomeCount> outcomes;  // by kind, then outcome
  uint64_t bytes = 0;                  // the database and its write-ahead log
  int64_t written_at = 0;              // seconds since the epoch: the later change of the two
};

struct IndexCounts {
  uint64_t added = 0;
  uint64_t changed = 0;
  uint64_t unchanged = 0;
  uint64_t removed = 0;
};

// A path as the index keeps it: absolute, without "." or ".." or a trailing slash, symbolic
// links left as they are, so that runs from any folder name a file the same way.
std::string index_path(const std::string& path);
// A root as the index keeps the rows below it: its real path, however it is spelled (through a
// symbolic link, "root/./"), so that one file has one row; index_path's when it is not there.
std::string root_path(const std::string& path);

// A prepared statement, reset after each use.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql, const std::string& file);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class Index {
 public:
  enum class Mode { kWrite, kRead };
  // Opens, creating or upgrading the schema when writing; refuses a second writer.
  Index(const std::string& file, Mode mode);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  void set_producer(const Producer& producer);

  // The index file's path with its folder's links resolved, as a walk below a real root names it.
  const std::string& real_file() const { return real_file_; }
  // The index's own files (the database, its log, its shared memory, a journal beside it) are
  // never rows of it: a row would change with every commit.
  bool own_file(const Task& task) const;
  // The file at the index's path is no longer the one written (deleted, or another put there).
  bool replaced() const;
  // Opens the file now at the path, or a new one, as a writer again; the rows written into the
  // old one go with it. Throws IndexError as the constructor does (another writer took it).
  void reopen();
  void set_reindex(bool reindex) { reindex_ = reindex; }
  // A reader opened with no writer's log beside the index and a folder it cannot write reads the
  // file as it was then; true once a writer has come since (its log is there, or the file has
  // changed), so that a reader living on opens it again.
  bool written_since_opened() const;

  // A walk starts: no row is seen yet.
  void begin_scan();
  // For a regular file of the walk: false when its row is up to date, which then counts as seen;
  // true when it must be read (new, changed, made by another producer, or --reindex).
  bool needs_reading(const Task& task);
  // A file this run does not read (another shard's, a kind not asked for): its row stays.
  void keep(const Task& task);
  // Whether the look-ups of needs_reading() and keep() come as a walk makes them, each folder's
  // names in byte order: the rows of a folder are then read a run of them at once.
  void set_walk_order(bool in_order);
  // The outcome of a file that was read, or of a path that could not be (but not of one that
  // names nothing).
  void record(const Task& task);
  // Removes the rows below each root that this run did not see, except below the paths in
  // `kept`, which the walk could not look into (a missing root, an unreadable folder).
  // Returns a line for each root whose rows were kept because none of its files was found.
  // Rows that `excluded` says the rules leave out go whatever else holds: they are not missing.
  std::vector<std::string> remove_unseen(
      const std::vector<std::string>& roots, const std::vector<std::string>& kept,
      const std::function<bool(const std::string&)>& excluded = {});
  // The rows this run did not see.
  uint64_t count_unseen();
  // The row of the path, and the rows below it when it is a folder.
  void remove_tree(const std::string& path);
  // The rows below the path but those below any of the roots.
  void remove_outside(const std::string& path, const std::vector<std::string>& roots);
  // Rows of `from` (and below) now under `to`, keeping what they hold.
  void move_tree(const std::string& from, const std::string& to);
  // Commits what is recorded; also done by itself every few thousand rows or second, even when
  // no row came since: rows recorded before a file that takes long are not held back by it.
  void commit();

  // New, changed and removed count the rows committed; unchanged the files found up to date.
  const IndexCounts& counts() const { return counts_; }

  // Keeps the rules' fingerprint; returns the one the index held, "" for none.
  std::string swap_rules(const std::string& fingerprint);
  // A run's progress, which each commit writes for --status to read beside the run, until
  // end_progress(). `found` is a total once `counted`, else what was found so far.
  void begin_progress();
  // Whether the index held rows when the scan began.
  bool had_rows() const { return rows_before_scan_; }
  // Whether any row lies below the path.
  bool has_rows_below(const std::string& path);
  // Counts the rows below the roots on the writer's thread, without holding the caller up, and
  // hands the number to `counted` there: a re-run's total, since most of its files have rows.
  void count_rows_later(const std::vector<std::string>& roots,
                        std::function<void(uint64_t)> counted);
  // Which process writes the index, and whether it watches, for --status between scans.
  void note_writer(bool watch);
  void set_progress(uint64_t found, bool counted, uint64_t handled, uint64_t read) {
    progress_found_ = found;
    progress_counted_ = counted;
    progress_handled_ = handled;
    progress_read_ = read;
  }
  void end_progress();

  // A search ends within this many seconds (0 for no bound), or throws QueryTooCostly.
  void set_query_seconds(double seconds);

  // Every matching file, best match first (by path when there are no terms), from the query's
  // offset on and at most its limit. Throws BadQuery for terms that FTS5 cannot read and
  // QueryTooCostly for a search past its bounds.
  void search(const SearchQuery& query, const std::function<void(Task&)>& found) const;
  // The count and facets of the same matches, within the same bounds.
  SearchSummary summarize(const SearchQuery& query) const;
  // Runs `work` in one read transaction: the searches and summaries in it read one state of the
  // index, whatever commits meanwhile; the state of the moment the transaction began.
  void read_together(const std::function<void()>& work) const;
  // The file's row; false when there is none.
  bool find_file(const std::string& path, Task* task) const;
  IndexStats stats() const;
  // Changes whenever another connection commits.
  int64_t data_version() const;

 private:
  // A row as the unchanged-check and the full-text index need it.
  struct Row {
    int64_t id = -1;
    FileStat stat;
    std::string producer;
    std::string path_text;
    std::string attributes;
  };
  // A file's row as written, its texts made valid before it goes to the writer.
  struct FileRow {
    std::string path;
    std::string path_text;
    bool file = true;  // a regular file, not a path that could not be read
    FileStat stat;
    std::string kind;
    bool called = false;
    int result = 0;
    std::string reason;
    std::string error;
    std::string attributes;
    std::string log;
    int64_t indexed_at = 0;
    bool partial = false;
  };

  // Rows are written by a thread of their own, so that the program goes on handing files to
  // the workers while SQLite writes; every other change waits until what came before is written.
  // The look-ups of the walk read through a connection of their own.
  void start_writer();
  void stop_writer();
  void write_loop();
  // What the writer runs next, in order: a file's row, or any other change.
  struct Write {
    FileRow file;
    std::function<void()> work;  // empty for a file's row
  };
  void write_later(std::function<void()> work);
  void queue_write(Write write);
  void flush();
  void run_now(const std::function<void()>& work);
  // The row of the path, or null; valid until the next look-up.
  const Row* look_up(const std::string& path);
  void end_look_ups();
  // The rows of the folder's own files from the name on, a run of them, for the next look-ups.
  void read_folder_rows(std::string_view folder, std::string_view from);

  // What the writer runs.
  void set_producer_now(const Producer& producer);
  void record_now(const FileRow& file);
  void bind_file(sqlite3_stmt* write, const FileRow& file);
  std::vector<std::string> remove_unseen_now(
      const std::vector<std::string>& roots, const std::vector<std::string>& kept,
      const std::function<bool(const std::string&)>& excluded);
  // The rows by kind and outcome, kept by triggers, so that --status reads a few rows, and the
  // table of what runs leave beside the rows; made when missing, in a transaction of their own
  // unless one is open.
  void keep_outcome_counts(bool own_transaction);
  void write_progress_now();
  // Takes the rows under `path` out of the full-text index, in the open transaction.
  void unsearch_tree(const std::string& path);
  void remove_tree_now(const std::string& path);
  void remove_outside_now(const std::string& path, const std::vector<std::string>& roots);
  void move_tree_now(const std::string& from, const std::string& to);
  void commit_now();
  void commit_if_due();

  struct MatchSql;
  // Runs a query of the files within the time bound, each row to `row`, with the values of
  // `match` (when given) bound. `searching`: the query holds FTS5 terms, which an error may come
  // from.
  void run_query(const std::string& sql, const MatchSql* match, bool searching,
                 const std::function<void(sqlite3_stmt*)>& row) const;

  void open(Mode mode);
  void close();
  // The files the index opened, by device and inode: the database, its log, its shared memory.
  void note_own_files();
  void open_schema(Mode mode);
  void exec(const char* sql, const char* doing);
  void begin();
  // Throws IndexError unless the code is a success; the transaction is then not kept. `db` is
  // the connection the code came from, the writing one unless said.
  void check(int code, const char* doing, sqlite3* db = nullptr);
  void step(sqlite3_stmt* statement, const char* doing);
  // The message for an index that SQLite finds malformed, with what to do.
  std::string damaged(sqlite3* db) const;
  // Counts a row written, and commits when the transaction is full or old enough.
  void row_done();
  bool find(Statement& statement, const std::string& path, Row* row);
  static void read_row(sqlite3_stmt* statement, Row* row);
  // The full-text entries of the rows this transaction added, made at once before the full-text
  // index is changed otherwise or the transaction commits: one statement for each cost more.
  void search_new_rows();
  void change_search(Statement& statement, int64_t id, const std::string& attributes,
                     const std::string& path_text);
  void remove_row(int64_t id);
  static void bind_tree(sqlite3_stmt* statement, const std::string& path);
  void mark_seen(int64_t id);
  bool seen(int64_t id);

  std::string file_;
  std::string real_file_;
  std::vector<std::pair<uint64_t, uint64_t>> own_ids_;  // the database's first
  bool read_only_ = false;
  bool as_it_is_ = false;  // opened with no log, as a file nothing writes
  FileStat as_it_was_;
  sqlite3* db_ = nullptr;
  double query_seconds_ = 1;
  // The summaries of the latest searches of a reading index, while no other connection has
  // committed (PRAGMA data_version): the pages of one search, and a search typed again, count
  // their matches once.
  mutable int64_t summaries_version_ = -1;
  mutable std::vector<std::pair<std::string, SearchSummary>> summaries_;
  int lock_fd_ = -1;
  std::unique_ptr<Statement> find_;
  std::unique_ptr<Statement> find_by_id_;
  std::unique_ptr<Statement> insert_;
  std::unique_ptr<Statement> update_;
  std::unique_ptr<Statement> set_device_;
  std::unique_ptr<Statement> remove_id_;
  std::unique_ptr<Statement> search_add_;     // a row's full-text entry
  std::unique_ptr<Statement> search_new_;     // those of the rows from an id on
  std::unique_ptr<Statement> search_remove_;  // and its removal
  sqlite3* reader_ = nullptr;
  std::unique_ptr<Statement> lookup_;       // on reader_, without the texts
  std::unique_ptr<Statement> folder_rows_;  // on reader_: the rows of a range of paths
  uint64_t lookups_in_transaction_ = 0;
  Row looked_up_;
  // The rows of one folder's files read at once, by name, from `from` on: what a walk in order
  // looks up next. They cover the names up to the last one's, or to the folder's end.
  struct FolderRows {
    std::string folder;  // with its slash
    std::string from;
    std::vector<std::pair<std::string, Row>> rows;
    bool to_end = false;
  };
  bool walk_order_ = false;
  FolderRows folder_;

  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::vector<Write> queue_;
  std::vector<Write> written_rows_;  // for the caller to free
  int flushing_ = 0;                 // callers waiting for what was queued to be written
  bool writing_ = false;
  bool closing_ = false;
  std::string write_failure_;  // the writer's error, which stops the run
  bool write_failure_transient_ = false;
  Producer producer_;
  bool reindex_ = false;
  bool in_transaction_ = false;
  std::atomic<bool> failed_ = false;
  uint64_t rows_in_transaction_ = 0;
  int64_t unsearched_from_ = -1;  // the first row this transaction added without its entry
  int64_t transaction_started_ms_ = 0;
  std::mutex seen_mutex_;
  std::vector<bool> seen_;  // by row id: the rows this run saw
  bool rows_before_scan_ = false;
  IndexCounts counts_;
  bool progress_ = false;  // a run's progress is written with each commit
  int64_t progress_started_ = 0;
  std::atomic<uint64_t> progress_found_ = 0;
  std::atomic<bool> progress_counted_ = false;
  std::atomic<uint64_t> progress_handled_ = 0;
  std::atomic<uint64_t> progress_read_ = 0;
  IndexCounts committing_;  // of the open transaction, counted once it commits
};

// How far a run writing an index is, as its last commit left it.
struct RunProgress {
  bool present = false;  // a scan wrote it, and has not ended (or was killed)
  int64_t pid = 0;
  uint64_t found = 0;  // a total once `counted`, else what the walk found so far
  bool counted = false;
  uint64_t handled = 0;  // read, or found unchanged
  uint64_t read = 0;
  uint64_t left = 0;
  int64_t started_ms = 0;  // since the epoch
  int64_t updated_ms = 0;
  double rate = 0;           // files handled a second since the scan began
  double seconds_left = -1;  // < 0 while the total is not known
};

// What --status tells of an index, read from the database beside any writer.
struct IndexStatus {
  std::string file;
  uint64_t files = 0;
  std::map<std::string, std::map<std::string, uint64_t>> by_kind;  // kind, outcome: rows
  int64_t bytes = 0;                                               // the database and its log
  int64_t written = 0;   // when either last changed, seconds since the epoch
  bool writing = false;  // a writer holds the index
  int64_t writer_pid = 0;
  bool watching = false;
  RunProgress progress;
};
IndexStatus read_index_status(const std::string& file);
std::string status_text(const IndexStatus& status);
// --status: what the index holds, and how far a run writing it is.
std::string index_status(const std::string& file);
// --explain: the row of the path, when it was read, by what, its outcome, whether it changed.
std::string index_row_state(const std::string& file, const std::string& path);

}  // namespace daxi::host
