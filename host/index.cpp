#include "index.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "ascii_text.h"
#include "attribute_keys.h"
#include "output.h"
#include "paths.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

const int kSchemaVersion = 2;
// A transaction is committed after this many rows or this long, whichever comes first: a kill
// loses at most that much work, and the commits cost nothing beside the calls.
const uint64_t kRowsPerTransaction = 500;
const int64_t kMillisecondsPerTransaction = 1000;
const int kBusyMilliseconds = 10000;
const uint64_t kLookupsPerTransaction = 4096;
const int kSegmentsPerMerge = 16;
// Rows waiting for the writer: enough to keep it busy, few enough to bound memory.
const size_t kQueuedWrites = 4096;
// The writer wakes for this many writes, or after this long for fewer.
const size_t kWritesPerWake = 256;
const std::chrono::milliseconds kBatchWait(2);

// A row as the unchanged-check needs it, once for each file of a walk; and as the writer needs it
// to take an old row out of the full-text index, its texts too.
const char kLookupSql[] =
    "SELECT id, device, inode, size, mtime_ns, producer FROM files WHERE path = ?1";
const char kFindSql[] =
    "SELECT id, device, inode, size, mtime_ns, producer, path_text, attributes FROM files "
    "WHERE path = ?1";

// The text attributes the full-text index holds, by the names a query uses for them.
struct SearchColumn {
  const char* name;
  const std::string& key;
};
const SearchColumn kSearchColumns[] = {
    {"title", DAXIMDTitle},
    {"album", DAXIMDAlbum},
    {"creator", DAXIMDCreator},
    {"composer", DAXIMDComposer},
    {"genre", DAXIMDMusicalGenre},
    {"comment", DAXIMDComment},
    {"description", DAXIMDDescription},
    {"make", DAXIMDAcquisitionMake},
    {"model", DAXIMDAcquisitionModel},
};

// The files table, and what `sqlite3 FILE.db` users read: a view per kind with typed columns,
// and the failures.
const char kFilesSchema[] = R"sql(
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,   -- the exact bytes
  path_text TEXT NOT NULL,     -- valid UTF-8, for people and the full-text index
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  kind TEXT NOT NULL,          -- audio, playlist, photo, video or other
  result INTEGER,              -- what GetMeta returned; NULL when it did not return
  reason TEXT,                 -- why not result 1: unsupported, corrupt, crashed, ...
  error TEXT,
  attributes TEXT CHECK (attributes IS NULL OR json_valid(attributes)),
  log TEXT CHECK (log IS NULL OR json_valid(log)),
  producer TEXT NOT NULL REFERENCES producers(id),
  indexed_at INTEGER NOT NULL  -- seconds since the epoch
);
CREATE TABLE producers (id TEXT PRIMARY KEY, description TEXT NOT NULL);

CREATE VIEW photos AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  attributes->>'$.DAXIMDAcquisitionMake' AS make,
  attributes->>'$.DAXIMDAcquisitionModel' AS model,
  attributes->>'$.DAXIMDResolutionWidthDPI' AS width,
  attributes->>'$.DAXIMDResolutionHeightDPI' AS height,
  attributes->>'$.DAXIMDISOSpeed' AS iso,
  attributes->>'$.DAXIMDExposureTimeString' AS exposure,
  attributes->>'$.DAXIMDAperture' AS aperture,
  datetime(attributes->>'$.DAXIMDContentCreationDate', 'unixepoch') AS taken,
  attributes->>'$.DAXIMDDescription' AS description
  FROM files WHERE kind = 'photo' AND result = 1;
CREATE VIEW audio AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  trim(attributes->>'$.DAXIMDCreator') AS artist,
  attributes->>'$.DAXIMDAlbum' AS album,
  attributes->>'$.DAXIMDComposer' AS composer,
  attributes->>'$.DAXIMDMusicalGenre' AS genre,
  attributes->>'$.DAXIMDRecordingYear' AS year,
  attributes->>'$.DAXIMDAudioTrackNumber' AS track,
  attributes->>'$.DAXIMDDurationSecond' AS duration,
  attributes->>'$.DAXIMDAudioBitRate' AS bit_rate,
  attributes->>'$.DAXIMDAudioSampleRate' AS sample_rate,
  attributes->>'$.DAXIMDAudioChannelCount' AS channels,
  attributes->>'$.DAXIMDCodecs' AS codec,
  attributes->>'$.DAXIMDComment' AS comment
  FROM files WHERE kind = 'audio' AND result = 1;
CREATE VIEW videos AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  attributes->>'$.DAXIMDDurationSecond' AS duration,
  attributes->>'$.DAXIMDResolutionWidthDPI' AS width,
  attributes->>'$.DAXIMDResolutionHeightDPI' AS height,
  trim(attributes->>'$.DAXIMDCodecs') AS codecs,
  attributes->>'$.DAXIMDMediaTypes' AS container,
  attributes->>'$.DAXIMDTotalBitRate' AS bit_rate,
  attributes->>'$.DAXIMDVideoBitRate' AS video_bit_rate,
  attributes->>'$.DAXIMDAudioBitRate' AS audio_bit_rate,
  attributes->>'$.DAXIMDAudioSampleRate' AS sample_rate,
  attributes->>'$.DAXIMDAudioChannelCount' AS channels
  FROM files WHERE kind = 'video' AND result = 1;
CREATE VIEW playlists AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  attributes->>'$.DAXIMDAlbum' AS album,
  trim(attributes->>'$.DAXIMDCreator') AS creator,
  attributes->>'$.DAXIMDDurationSecond' AS duration
  FROM files WHERE kind = 'playlist' AND result = 1;
CREATE VIEW failures AS SELECT id, path_text AS path, kind, reason, error, log
  FROM files WHERE reason IS NOT NULL AND reason <> 'unsupported';
)sql";

// The full-text index reads its columns from a view of the files. The program keeps it in step
// with every change of a row, by statements of their own: a trigger on the files would make each
// write a sub-transaction, and FTS5 writes out what it holds at every one of them.
std::string search_names() {
  std::string names;
  for (const SearchColumn& column : kSearchColumns) names += std::string(column.name) + ", ";
  return names + "path";
}

// The columns' values from an attributes JSON text and a path text (SQL expressions).
std::string search_values(const std::string& attributes, const std::string& path) {
  std::string out;
  for (const SearchColumn& column : kSearchColumns) {
    out += "json_extract(" + attributes + ", '$." + column.key + "'), ";
  }
  return out + path;
}

std::string search_schema() {
  std::string view = "CREATE VIEW search_text AS SELECT id, ";
  for (const SearchColumn& column : kSearchColumns) {
    view +=
        std::string("json_extract(attributes, '$.") + column.key + "') AS " + column.name + ", ";
  }
  view += "path_text AS path FROM files;\n";
  return view + "CREATE VIRTUAL TABLE search USING fts5(" + search_names() +
         ", content='search_text', content_rowid='id', tokenize='unicode61 remove_diacritics "
         "2');\n";
}

// Adds one row's entry (?1 its id, ?2 its attributes, ?3 its path text) to the full-text index, or
// takes it out: FTS5 takes an entry out only when given the very values it was added with.
std::string search_row_sql(bool remove) {
  return "INSERT INTO search(" + std::string(remove ? "search, " : "") + "rowid, " +
         search_names() + ") VALUES (" + (remove ? "'delete', " : "") + "?1, " +
         search_values("?2", "?3") + ")";
}

// The rows at a path and below it: ?1 the path, ?2 and ?3 the range of the paths below.
const char kTreeCondition[] = "path = ?1 OR (path >= ?2 AND path < ?3)";

// The same for every row that meets the condition.
std::string search_rows_sql(bool remove, const std::string& condition) {
  return "INSERT INTO search(" + std::string(remove ? "search, " : "") + "rowid, " +
         search_names() + ") SELECT " + (remove ? "'delete', " : "") + "id, " +
         search_values("attributes", "path_text") + " FROM files WHERE " + condition;
}

// Each older version's step to the next, applied in order; version 0 is a new database, which
// gets the current schema at once.
const char kVersion1To2[] =
    "DROP TRIGGER files_insert; DROP TRIGGER files_delete; DROP TRIGGER files_update;";

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The rows below a folder: paths that start with "folder/", as a range of the path index.
std::pair<std::string, std::string> below(const std::string& folder) {
  std::string low = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
  std::string high = low;
  high.back() = '/' + 1;
  return {low, high};
}

// Bound without a copy: the string must live until the statement is stepped, which every caller
// does before its strings go.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind_blob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

void bind_optional_text(sqlite3_stmt* statement, int index, const std::string& text) {
  if (text.empty()) {
    sqlite3_bind_null(statement, index);
  } else {
    bind_text(statement, index, text);
  }
}

std::string column_bytes(sqlite3_stmt* statement, int index) {
  const void* data = sqlite3_column_blob(statement, index);
  const int size = sqlite3_column_bytes(statement, index);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

std::string log_text(const std::vector<std::string>& log) {
  if (log.empty()) return "";
  Json::Value lines(Json::arrayValue);
  for (const std::string& line : log) lines.append(line);
  return json_text(lines);
}

std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  Json::Value parsed;
  if (text.empty() || !parse_json(text, &parsed) || !parsed.isArray()) return lines;
  for (const Json::Value& line : parsed) lines.push_back(line.asString());
  return lines;
}

// The SQL of one condition's left side; a column's name comes from this table, never from input.
struct ConditionColumn {
  const char* name;
  const char* sql;
};
const ConditionColumn kConditionColumns[] = {
    {"path", "f.path_text"}, {"kind", "f.kind"}, {"reason", "f.reason"},
    {"result", "f.result"},  {"size", "f.size"},
};

bool is_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(*value);
}

// An sqlite3_exec callback that keeps the first column of a row as a number.
int read_int(void* out, int, char** values, char**) {
  *static_cast<int*>(out) = values[0] != nullptr ? std::atoi(values[0]) : 0;
  return 0;
}

}  // namespace

bool parse_condition(const std::string& text, Condition* condition, std::string* error) {
  static const char* const kOperators[] = {"!=", ">=", "<=", "=", "<", ">", "~"};
  size_t at = std::string::npos;
  const char* found = nullptr;
  for (const char* op : kOperators) {
    const size_t position = text.find(op);
    // The first operator in the text; at the same place, a two-character one (listed first)
    // keeps its place over its first character alone.
    if (position < at) {
      at = position;
      found = op;
    }
  }
  if (found == nullptr) {
    *error = "--where wants ATTRIBUTE OP VALUE with OP one of = != < <= > >= ~, not '" + text + "'";
    return false;
  }
  const std::string name(trimmed(std::string_view(text).substr(0, at), " ", " "));
  const std::string value(trimmed(std::string_view(text).substr(at + std::strlen(found)), " ", ""));
  condition->op = found;
  condition->value = value;
  condition->column.clear();
  condition->key.clear();
  for (const ConditionColumn& column : kConditionColumns) {
    if (name == column.name) condition->column = column.sql;
  }
  if (!condition->column.empty()) return true;
  const std::string key = name.rfind("DAXIMD", 0) == 0 ? name : "DAXIMD" + name;
  for (const std::string* known : kAttributeKeys) {
    if (*known == key) condition->key = key;
  }
  if (condition->key.empty()) {
    *error = "--where: '" + name +
             "' is neither an attribute key (such as ISOSpeed or DAXIMDISOSpeed) nor path, kind, "
             "reason, result or size";
    return false;
  }
  return true;
}

std::string index_path(const std::string& path) {
  std::string normal = std::filesystem::absolute(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

Statement::Statement(sqlite3* db, const char* sql, const std::string& file) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
    throw IndexError(file + ": " + sqlite3_errmsg(db));
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Index::Index(const std::string& file, Mode mode) : file_(file) {
  try {
    open(mode);
  } catch (const IndexError&) {
    close();
    throw;
  }
}

Index::~Index() {
  // What was given to the writer is written first.
  stop_writer();
  // A failed statement may have left part of a row behind, so its transaction is not kept; the
  // next run reads those files again.
  if (db_ != nullptr && in_transaction_) {
    try {
      if (!failed_) search_new_rows();
    } catch (const IndexError&) {
      // failed_ is set: the transaction is rolled back.
    }
    sqlite3_exec(db_, failed_ ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
  }
  close();
}

void Index::open(Mode mode) {
  const int flags =
      mode == Mode::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (mode == Mode::kRead && access(file_.c_str(), F_OK) != 0) {
    throw IndexError(file_ + ": no index there (" + std::strerror(errno) + ")");
  }
  // Before SQLite's first use: no global memory statistics, whose lock the writer thread and the
  // walk's look-ups would otherwise take on each allocation. Later calls change nothing.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const int opened = sqlite3_open_v2(file_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    throw IndexError(file_ + ": cannot open the index: " + why);
  }
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  if (mode == Mode::kWrite) {
    if (sqlite3_db_readonly(db_, "main") == 1) {
      throw IndexError(file_ + ": the index is read-only; nothing was changed");
    }
    // One writer at a time: the lock goes with the process, however it ends.
    lock_fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      throw IndexError(file_ + ": another daxi-extract is writing this index");
    }
  }
  open_schema(mode);
}

void Index::close() {
  find_.reset();
  find_by_id_.reset();
  insert_.reset();
  update_.reset();
  set_device_.reset();
  remove_id_.reset();
  search_add_.reset();
  search_new_.reset();
  search_remove_.reset();
  lookup_.reset();
  sqlite3_close(reader_);
  reader_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
  // Closed after the database, since closing any descriptor of the file drops SQLite's locks.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void Index::check(int code, const char* doing, sqlite3* db) {
  if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
  if (db == nullptr) db = db_;
  // What the failed system call left, before anything else can change it: a write past a
  // file-size limit (EFBIG) or a quota says more by it than "disk I/O error".
  const int error = errno;
  failed_ = true;
  std::string why = sqlite3_errmsg(db);
  if (code == SQLITE_FULL) why = "the disk is full";
  if (code == SQLITE_READONLY) why = "the index is read-only";
  if ((code & 0xff) == SQLITE_IOERR && error != 0)
    why += std::string(" (") + std::strerror(error) + ")";
  throw IndexError(file_ + ": cannot " + doing + ": " + why +
                   "; what was committed before is kept");
}

void Index::exec(const char* sql, const char* doing) {
  check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), doing);
}

void Index::open_schema(Mode mode) {
  // The first reads of the file: what it holds, or that it is no database at all.
  int tables = 0;
  int version = 0;
  if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", read_int, &tables, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db_, "PRAGMA user_version", read_int, &version, nullptr) != SQLITE_OK) {
    throw IndexError(file_ + ": not an index of daxi-extract (" + sqlite3_errmsg(db_) + ")");
  }
  if (version > kSchemaVersion) {
    throw IndexError(file_ + ": index of schema version " + std::to_string(version) +
                     ", newer than this program's " + std::to_string(kSchemaVersion) +
                     "; use a newer daxi-extract");
  }
  if (version == 0 && tables > 0) {
    throw IndexError(file_ + ": a database, but not an index of daxi-extract");
  }
  if (mode == Mode::kRead) {
    if (version == 0) throw IndexError(file_ + ": an empty database, not an index yet");
    return;
  }
  exec("PRAGMA journal_mode = WAL", "use a write-ahead log");
  // FULL: a commit survives a power cut, not only a crash; commits are rare enough.
  exec("PRAGMA synchronous = FULL", "set up the index");
  // In one transaction, so that a database is at one version or the next.
  if (version < kSchemaVersion) {
    exec("BEGIN IMMEDIATE", "start a transaction");
    if (version == 0) {
      exec(kFilesSchema, "make the index");
      exec(search_schema().c_str(), "make the index");
    }
    if (version == 1) exec(kVersion1To2, "upgrade the index from version 1");
    exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), "upgrade the index");
    exec("COMMIT", "commit");
  }
  // No index by kind, which earlier indexes had: each row's entry in it cost the writer more than
  // the views' scans of the files save.
  exec("DROP INDEX IF EXISTS files_by_kind", "set up the index");
  // FTS5 merges its segments 16 at a time, not 4: the merges took an eighth of the writer's time,
  // and a search over the few more segments is no slower. Kept in the index, so set once.
  int automerge = 0;
  check(sqlite3_exec(db_, "SELECT v FROM search_config WHERE k = 'automerge'", read_int, &automerge,
                     nullptr),
        "set up the index");
  if (automerge != kSegmentsPerMerge) {
    exec(("INSERT INTO search(search, rank) VALUES ('automerge', " +
          std::to_string(kSegmentsPerMerge) + ")")
             .c_str(),
         "set up the index");
  }
  // A row's columns as insert and update bind them, ?1 to ?15.
  const std::string columns =
      "(path, path_text, device, inode, size, mtime_ns, ctime_ns, kind, result, reason, error, "
      "attributes, log, producer, indexed_at)";
  const std::string values = "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
  find_ = std::make_unique<Statement>(db_, kFindSql, file_);
  find_by_id_ = std::make_unique<Statement>(
      db_, "SELECT path_text, attributes FROM files WHERE id = ?1", file_);
  insert_ = std::make_unique<Statement>(
      db_,
      ("INSERT INTO files " + columns + " VALUES " + values + " ON CONFLICT (path) DO NOTHING")
          .c_str(),
      file_);
  update_ = std::make_unique<Statement>(
      db_, ("UPDATE files SET " + columns + " = " + values + " WHERE id = ?16").c_str(), file_);
  set_device_ =
      std::make_unique<Statement>(db_, "UPDATE files SET device = ?2 WHERE id = ?1", file_);
  remove_id_ = std::make_unique<Statement>(db_, "DELETE FROM files WHERE id = ?1", file_);
  search_add_ = std::make_unique<Statement>(db_, search_row_sql(false).c_str(), file_);
  search_new_ = std::make_unique<Statement>(db_, search_rows_sql(false, "id >= ?1").c_str(), file_);
  search_remove_ = std::make_unique<Statement>(db_, search_row_sql(true).c_str(), file_);
  if (sqlite3_open_v2(file_.c_str(), &reader_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    throw IndexError(file_ + ": cannot open the index: " + sqlite3_errmsg(reader_));
  }
  sqlite3_busy_timeout(reader_, kBusyMilliseconds);
  lookup_ = std::make_unique<Statement>(reader_, kLookupSql, file_);
  start_writer();
}

void Index::set_producer_now(const Producer& producer) {
  producer_ = producer;
  begin();
  Statement add(db_, "INSERT OR IGNORE INTO producers (id, description) VALUES (?1, ?2)", file_);
  bind_text(add.get(), 1, producer.id);
  bind_text(add.get(), 2, producer.description);
  step(add.get(), "record the producer");
  row_done();
}

void Index::begin() {
  if (in_transaction_) return;
  exec("BEGIN IMMEDIATE", "start a transaction");
  in_transaction_ = true;
  unsearched_from_ = -1;
  rows_in_transaction_ = 0;
  transaction_started_ms_ = now_ms();
}

void Index::commit_now() {
  if (!in_transaction_) return;
  search_new_rows();
  exec("COMMIT", "commit");
  in_transaction_ = false;
}

void Index::step(sqlite3_stmt* statement, const char* doing) {
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  check(code, doing);
}

void Index::row_done() {
  ++rows_in_transaction_;
  if (rows_in_transaction_ >= kRowsPerTransaction) commit_now();
  commit_if_due();
}

void Index::commit_if_due() {
  if (in_transaction_ && now_ms() - transaction_started_ms_ >= kMillisecondsPerTransaction) {
    commit_now();
  }
}

void Index::search_new_rows() {
  if (unsearched_from_ < 0) return;
  sqlite3_bind_int64(search_new_->get(), 1, unsearched_from_);
  unsearched_from_ = -1;
  step(search_new_->get(), "update the full-text index");
}

void Index::change_search(Statement& statement, int64_t id, const std::string& attributes,
                          const std::string& path_text) {
  search_new_rows();
  sqlite3_bind_int64(statement.get(), 1, id);
  bind_optional_text(statement.get(), 2, attributes);
  bind_text(statement.get(), 3, path_text);
  step(statement.get(), "update the full-text index");
}

void Index::mark_seen(int64_t id) {
  const std::lock_guard<std::mutex> lock(seen_mutex_);
  if (id < 0) return;
  const size_t at = static_cast<size_t>(id);
  if (at >= seen_.size()) seen_.resize(std::max(at + 1, seen_.size() * 2));
  seen_[at] = true;
}

bool Index::seen(int64_t id) {
  const std::lock_guard<std::mutex> lock(seen_mutex_);
  return id >= 0 && static_cast<size_t>(id) < seen_.size() && seen_[static_cast<size_t>(id)];
}

bool Index::find(Statement& statement, const std::string& path, Row* row) {
  sqlite3_stmt* find = statement.get();
  bind_blob(find, 1, path);
  const int code = sqlite3_step(find);
  if (code == SQLITE_ROW) {
    row->id = sqlite3_column_int64(find, 0);
    row->stat.device = static_cast<uint64_t>(sqlite3_column_int64(find, 1));
    row->stat.inode = static_cast<uint64_t>(sqlite3_column_int64(find, 2));
    row->stat.size = sqlite3_column_int64(find, 3);
    row->stat.mtime_ns = sqlite3_column_int64(find, 4);
    row->producer = column_bytes(find, 5);
    if (sqlite3_column_count(find) > 6) {
      row->path_text = column_bytes(find, 6);
      row->attributes = column_bytes(find, 7);
    }
  }
  sqlite3_reset(find);
  sqlite3_clear_bindings(find);
  check(code, "look a file up", sqlite3_db_handle(find));
  return code == SQLITE_ROW;
}

bool Index::needs_reading(const Task& task) {
  Row row;
  if (!look_up(task.path, &row)) {
    ++counts_.added;
    return true;
  }
  if (row.stat.inode != task.stat.inode || row.stat.size != task.stat.size ||
      row.stat.mtime_ns != task.stat.mtime_ns || row.producer != producer_.id || reindex_) {
    ++counts_.changed;
    return true;
  }
  ++counts_.unchanged;
  mark_seen(row.id);
  // A remount or a snapshot renumbers the device and changes nothing in the file.
  if (row.stat.device != task.stat.device) {
    const int64_t id = row.id;
    const auto device = static_cast<int64_t>(task.stat.device);
    write_later([this, id, device] {
      begin();
      sqlite3_bind_int64(set_device_->get(), 1, id);
      sqlite3_bind_int64(set_device_->get(), 2, device);
      step(set_device_->get(), "update a device number");
      row_done();
    });
  }
  return false;
}

void Index::keep(const Task& task) {
  Row row;
  if (look_up(task.path, &row)) mark_seen(row.id);
}

bool Index::look_up(const std::string& path, Row* row) {
  // In a read transaction that lasts a few thousand look-ups, so that each does not take a lock
  // of its own, but only until this thread gives the writer something: a snapshot held across
  // the writer's commits keeps their checkpoints from reaching the log's end, and the log then
  // grows by every page written, never starting over.
  if (lookups_in_transaction_ == 0) {
    check(sqlite3_exec(reader_, "BEGIN", nullptr, nullptr, nullptr), "look a file up", reader_);
  }
  const bool found = find(*lookup_, path, row);
  if (++lookups_in_transaction_ == kLookupsPerTransaction) end_look_ups();
  return found;
}

void Index::end_look_ups() {
  if (lookups_in_transaction_ == 0) return;
  sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr);
  lookups_in_transaction_ = 0;
}

void Index::record(const Task& task) {
  if (!task.file) return;
  // The texts are made here, on the caller's thread, so that the writer only writes them.
  FileRow file{task.path,
               valid_utf8(task.path),
               task.stat,
               task.kind,
               task.called,
               task.result,
               task.reason,
               valid_utf8(task.error),
               task.attributes,
               log_text(task.log),
               static_cast<int64_t>(std::time(nullptr))};
  queue_write({std::move(file), {}});
}

void Index::set_producer(const Producer& producer) {
  run_now([&] { set_producer_now(producer); });
}

std::vector<std::string> Index::remove_unseen(const std::vector<std::string>& roots,
                                              const std::vector<std::string>& kept) {
  std::vector<std::string> notices;
  // Every row of a scan that began with none is one it saw: there is nothing to look through.
  if (!rows_before_scan_) return notices;
  run_now([&] { notices = remove_unseen_now(roots, kept); });
  return notices;
}

void Index::remove_tree(const std::string& path) {
  run_now([&] { remove_tree_now(path); });
}

void Index::move_tree(const std::string& from, const std::string& to) {
  run_now([&] { move_tree_now(from, to); });
}

void Index::commit() {
  run_now([this] { commit_now(); });
}

void Index::begin_scan() {
  run_now([this] {
    Statement any(db_, "SELECT 1 FROM files LIMIT 1", file_);
    const int code = sqlite3_step(any.get());
    check(code, "read the index");
    rows_before_scan_ = code == SQLITE_ROW;
  });
  const std::lock_guard<std::mutex> lock(seen_mutex_);
  seen_.clear();
}

void Index::write_later(std::function<void()> work) { queue_write({{}, std::move(work)}); }

void Index::queue_write(Write write) {
  end_look_ups();
  std::vector<Write> written;
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] { return queue_.size() < kQueuedWrites || !write_failure_.empty(); });
  if (!write_failure_.empty()) throw IndexError(write_failure_);
  queue_.push_back(std::move(write));
  // The writer waits for the first write, and then for a batch.
  if (queue_.size() == 1 || queue_.size() == kWritesPerWake) queued_.notify_one();
  // The rows the writer wrote last are freed here, once the lock is let go.
  written.swap(written_rows_);
  lock.unlock();
}

void Index::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++flushing_;
  queued_.notify_one();
  written_.wait(lock, [&] { return queue_.empty() && !writing_; });
  --flushing_;
  if (!write_failure_.empty()) throw IndexError(write_failure_);
}

void Index::run_now(const std::function<void()>& work) {
  write_later(work);
  flush();
}

void Index::write_loop() {
  std::vector<Write> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) return;
      // Rows written are committed within their time even when no more come.
      const int64_t left = in_transaction_
                               ? transaction_started_ms_ + kMillisecondsPerTransaction - now_ms()
                               : int64_t{3600000};
      const bool came =
          queued_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(left, 1)),
                           [&] { return closing_ || !queue_.empty(); });
      if (!came) queue_.push_back({{}, [this] { commit_if_due(); }});
    }
    // A wake-up of this thread for each row costs the program more than writing the row: the
    // first write waits a moment for the others of a batch, unless someone waits for it.
    queued_.wait_for(lock, kBatchWait,
                     [&] { return closing_ || flushing_ > 0 || queue_.size() >= kWritesPerWake; });
    batch.swap(queue_);
    writing_ = true;
    written_.notify_all();
    lock.unlock();
    std::string failure;
    try {
      for (Write& write : batch) {
        if (write.work) {
          write.work();
        } else {
          record_now(write.file);
        }
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    lock.lock();
    // The rows go back to be freed by the thread that made them: glibc frees a block of another
    // thread's under a lock that the two threads then contend for.
    if (written_rows_.empty()) written_rows_.swap(batch);
    batch.clear();
    writing_ = false;
    if (!failure.empty() && write_failure_.empty()) write_failure_ = failure;
    // After a failure nothing more is written; the program stops at its next call.
    if (!write_failure_.empty()) queue_.clear();
    written_.notify_all();
  }
}

void Index::start_writer() {
  // The signals are the main thread's: they must end its waits, not this thread's.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  writer_ = std::thread([this] { write_loop(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Index::stop_writer() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  queued_.notify_one();
  writer_.join();
}

void Index::bind_file(sqlite3_stmt* write, const FileRow& file) {
  bind_blob(write, 1, file.path);
  bind_text(write, 2, file.path_text);
  sqlite3_bind_int64(write, 3, static_cast<int64_t>(file.stat.device));
  sqlite3_bind_int64(write, 4, static_cast<int64_t>(file.stat.inode));
  sqlite3_bind_int64(write, 5, file.stat.size);
  sqlite3_bind_int64(write, 6, file.stat.mtime_ns);
  sqlite3_bind_int64(write, 7, file.stat.ctime_ns);
  bind_text(write, 8, file.kind);
  if (file.called) {
    sqlite3_bind_int(write, 9, file.result);
  } else {
    sqlite3_bind_null(write, 9);
  }
  bind_optional_text(write, 10, file.reason);
  bind_optional_text(write, 11, file.error);
  bind_optional_text(write, 12, file.attributes);
  bind_optional_text(write, 13, file.log);
  bind_text(write, 14, producer_.id);
  sqlite3_bind_int64(write, 15, file.indexed_at);
}

void Index::record_now(const FileRow& file) {
  begin();
  // Most files are new: the insert leaves a row at the path as it is, and only then is it read.
  bind_file(insert_->get(), file);
  step(insert_->get(), "record a file");
  int64_t id = sqlite3_last_insert_rowid(db_);
  if (sqlite3_changes(db_) == 0) {
    Row old;
    if (!find(*find_, file.path, &old)) {
      throw IndexError(file_ + ": cannot record a file: its row is neither there nor new");
    }
    change_search(*search_remove_, old.id, old.attributes, old.path_text);
    bind_file(update_->get(), file);
    sqlite3_bind_int64(update_->get(), 16, old.id);
    step(update_->get(), "record a file");
    id = old.id;
    change_search(*search_add_, id, file.attributes, file.path_text);
  } else if (unsearched_from_ < 0) {
    // A new row's id is above every other's: the new rows are those from the first on.
    unsearched_from_ = id;
  }
  mark_seen(id);
  row_done();
}

void Index::remove_row(int64_t id) {
  begin();
  sqlite3_stmt* find = find_by_id_->get();
  sqlite3_bind_int64(find, 1, id);
  const int code = sqlite3_step(find);
  const std::string path_text = code == SQLITE_ROW ? column_bytes(find, 0) : "";
  const std::string attributes = code == SQLITE_ROW ? column_bytes(find, 1) : "";
  sqlite3_reset(find);
  check(code, "look a file up");
  if (code != SQLITE_ROW) return;
  change_search(*search_remove_, id, attributes, path_text);
  sqlite3_bind_int64(remove_id_->get(), 1, id);
  step(remove_id_->get(), "remove a file that is gone");
  ++counts_.removed;
  row_done();
}

std::vector<std::string> Index::remove_unseen_now(const std::vector<std::string>& roots,
                                                  const std::vector<std::string>& kept) {
  std::vector<std::string> notices;
  for (const std::string& root : roots) {
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const std::string& k) { return is_below(root, k); })) {
      continue;
    }
    std::vector<int64_t> gone;
    bool any_seen = false;
    {
      Statement rows(
          db_, (std::string("SELECT id, path FROM files WHERE ") + kTreeCondition).c_str(), file_);
      bind_tree(rows.get(), root);
      int code = 0;
      while ((code = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(rows.get(), 0);
        if (seen(id)) {
          any_seen = true;
          continue;
        }
        const std::string path = column_bytes(rows.get(), 1);
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const std::string& k) { return is_below(path, k); })) {
          gone.push_back(id);
        }
      }
      check(code, "list the files below a root");
    }
    // A share that is not mounted often leaves its mount point behind as an empty folder: a root
    // where none of its files is found any more keeps them, until any file is found there again.
    if (!any_seen && !gone.empty()) {
      notices.push_back(root + ": none of its " + std::to_string(gone.size()) +
                        " indexed files is there (a share not mounted?); their rows are kept");
      continue;
    }
    for (const int64_t id : gone) remove_row(id);
  }
  return notices;
}

void Index::bind_tree(sqlite3_stmt* statement, const std::string& path) {
  const auto [low, high] = below(path);
  bind_blob(statement, 1, path);
  // The range's ends go with this function: SQLite keeps copies of them.
  sqlite3_bind_blob(statement, 2, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(statement, 3, high.data(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
}

void Index::unsearch_tree(const std::string& path) {
  begin();
  search_new_rows();
  Statement unsearch(db_, search_rows_sql(true, kTreeCondition).c_str(), file_);
  bind_tree(unsearch.get(), path);
  step(unsearch.get(), "update the full-text index");
}

// Committed as rows are, within a second: a folder of 10,000 files deleted one by one would
// otherwise take 10,000 synced commits.
void Index::remove_tree_now(const std::string& path) {
  unsearch_tree(path);
  Statement remove(db_, (std::string("DELETE FROM files WHERE ") + kTreeCondition).c_str(), file_);
  bind_tree(remove.get(), path);
  step(remove.get(), "remove files");
  counts_.removed += static_cast<uint64_t>(sqlite3_changes(db_));
  row_done();
}

void Index::move_tree_now(const std::string& from, const std::string& to) {
  // A row already at a destination path stands for a file the move replaced.
  remove_tree_now(to);
  unsearch_tree(from);
  Statement move(db_,
                 (std::string("UPDATE files SET path = CAST(?4 || substr(path, length(?1) + 1) AS "
                              "BLOB), path_text = ?5 || substr(path_text, length(?6) + 1) "
                              "WHERE ") +
                  kTreeCondition)
                     .c_str(),
                 file_);
  bind_tree(move.get(), from);
  const std::string to_text = valid_utf8(to);
  const std::string from_text = valid_utf8(from);
  bind_blob(move.get(), 4, to);
  bind_text(move.get(), 5, to_text);
  bind_text(move.get(), 6, from_text);
  step(move.get(), "move files");
  Statement search(db_, search_rows_sql(false, kTreeCondition).c_str(), file_);
  bind_tree(search.get(), to);
  step(search.get(), "update the full-text index");
  row_done();
}

void Index::search(const SearchQuery& query, const std::function<void(Task&)>& found) const {
  // Every value the query gives is bound, by number, so that one can serve at several places.
  struct Parameter {
    std::string text;
    bool numeric = false;
    double number = 0;
  };
  std::vector<Parameter> parameters;
  const auto text = [&](const std::string& value) {
    parameters.push_back({value});
    return "?" + std::to_string(parameters.size());
  };
  const auto number = [&](double value) {
    parameters.push_back({"", true, value});
    return "?" + std::to_string(parameters.size());
  };
  std::string sql =
      "SELECT f.path, f.kind, f.result, f.reason, f.error, f.attributes, f.log FROM files f";
  if (!query.terms.empty()) {
    sql += " JOIN search ON search.rowid = f.id AND search MATCH " + text(query.terms);
  }
  sql += " WHERE 1";
  if (!query.kinds.empty()) {
    sql += " AND f.kind IN (";
    for (size_t i = 0; i < query.kinds.size(); ++i)
      sql += (i == 0 ? "" : ", ") + text(query.kinds[i]);
    sql += ")";
  }
  for (const Condition& condition : query.conditions) {
    const std::string left = condition.column.empty()
                                 ? "json_extract(f.attributes, " + text("$." + condition.key) + ")"
                                 : condition.column;
    double value = 0;
    if (condition.op == "~") {
      sql += " AND instr(lower(" + left + "), lower(" + text(condition.value) + ")) > 0";
    } else if (is_number(condition.value, &value)) {
      // A text compares with the value as text, a number as a number: SQLite takes any text for
      // more than any number, so a title "1984" would never equal 1984.
      sql += " AND " + left + " " + condition.op + " iif(typeof(" + left + ") = 'text', " +
             text(condition.value) + ", " + number(value) + ")";
    } else {
      sql += " AND " + left + " " + condition.op + " " + text(condition.value);
    }
  }
  sql += query.terms.empty() ? " ORDER BY f.path" : " ORDER BY search.rank";
  Statement select(db_, sql.c_str(), file_);
  sqlite3_stmt* statement = select.get();
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (parameters[i].numeric) {
      sqlite3_bind_double(statement, at, parameters[i].number);
    } else {
      bind_text(statement, at, parameters[i].text);
    }
  }
  int code = 0;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    Task task;
    task.path = column_bytes(statement, 0);
    task.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    task.called = sqlite3_column_type(statement, 2) != SQLITE_NULL;
    task.result = sqlite3_column_int(statement, 2);
    task.reason = column_bytes(statement, 3);
    task.error = column_bytes(statement, 4);
    task.attributes = column_bytes(statement, 5);
    task.log = log_lines(column_bytes(statement, 6));
    found(task);
  }
  if (code != SQLITE_DONE) {
    throw IndexError(file_ + ": cannot search: " + sqlite3_errmsg(db_));
  }
}

}  // namespace daxi::host
