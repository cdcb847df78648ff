// The index: one SQLite database of every file's outcome, brought up to date by re-runs that read
// only new and changed files, and searched with FTS5. Written by the program's own process only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/producer.h"
#include "common/task.h"

struct sqlite3;
struct sqlite3_stmt;

namespace daxi::host {

// The index cannot be opened, read or written; the text names the file and the reason.
struct IndexError : std::runtime_error {
  using std::runtime_error::runtime_error;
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

// One --where condition: an attribute (or a column: path, kind, reason, result, size), an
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
  void set_reindex(bool reindex) { reindex_ = reindex; }

  // A walk starts: no row is seen yet.
  void begin_scan();
  // For a regular file of the walk: false when its row is up to date, which then counts as seen;
  // true when it must be read (new, changed, made by another producer, or --reindex).
  bool needs_reading(const Task& task);
  // A file this run does not read (another shard's, a kind not asked for): its row stays.
  void keep(const Task& task);
  // The outcome of a file that was read, or of a path that could not be (but not of one that
  // names nothing).
  void record(const Task& task);
  // Removes the rows below each root that this run did not see, except below the paths in
  // `kept`, which the walk could not look into (a missing root, an unreadable folder).
  // Returns a line for each root whose rows were kept because none of its files was found.
  std::vector<std::string> remove_unseen(const std::vector<std::string>& roots,
                                         const std::vector<std::string>& kept);
  // The rows this run did not see.
  uint64_t count_unseen();
  // The row of the path, and the rows below it when it is a folder.
  void remove_tree(const std::string& path);
  // Rows of `from` (and below) now under `to`, keeping what they hold.
  void move_tree(const std::string& from, const std::string& to);
  // Commits what is recorded; also done by itself every few thousand rows or second, even when
  // no row came since: rows recorded before a file that takes long are not held back by it.
  void commit();

  // New, changed and removed count the rows committed; unchanged the files found up to date.
  const IndexCounts& counts() const { return counts_; }

  // A search ends within this many seconds (0 for no bound), or throws QueryTooCostly.
  void set_query_seconds(double seconds);

  // Every matching file, best match first (by path when there are no terms), from the query's
  // offset on and at most its limit. Throws BadQuery for terms that FTS5 cannot read and
  // QueryTooCostly for a search past its bounds.
  void search(const SearchQuery& query, const std::function<void(Task&)>& found) const;
  // The count and facets of the same matches, within the same bounds.
  SearchSummary summarize(const SearchQuery& query) const;
  // Runs `work` in one read transaction: the searches and summaries in it read one state of the
  // index, whatever commits meanwhile.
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
  bool look_up(const std::string& path, Row* row);
  void end_look_ups();

  // What the writer runs.
  void set_producer_now(const Producer& producer);
  void record_now(const FileRow& file);
  void bind_file(sqlite3_stmt* write, const FileRow& file);
  std::vector<std::string> remove_unseen_now(const std::vector<std::string>& roots,
                                             const std::vector<std::string>& kept);
  // Takes the rows under `path` out of the full-text index, in the open transaction.
  void unsearch_tree(const std::string& path);
  void remove_tree_now(const std::string& path);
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
  bool read_only_ = false;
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
  std::unique_ptr<Statement> lookup_;  // on reader_, without the texts
  uint64_t lookups_in_transaction_ = 0;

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
  IndexCounts committing_;  // of the open transaction, counted once it commits
};

}  // namespace daxi::host
