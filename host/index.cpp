#include "index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "attribute_keys.h"
#include "output.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

const int kSchemaVersion = 1;
// A transaction is committed after this many rows or this long, whichever comes first: a kill
// loses at most that much work, and the commits cost nothing beside the calls.
const uint64_t kRowsPerTransaction = 500;
const int64_t kMillisecondsPerTransaction = 1000;
const int kBusyMilliseconds = 10000;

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
CREATE INDEX files_by_kind ON files(kind);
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

// The full-text index reads its columns from a view of the files, and triggers keep it in step
// with every change of a row. Its "delete" must give the very values once inserted, so both come
// from one list of expressions.
std::string search_values(const char* row) {
  std::string out;
  for (const SearchColumn& column : kSearchColumns) {
    out += std::string("json_extract(") + row + ".attributes, '$." + column.key + "'), ";
  }
  return out + row + ".path_text";
}

std::string search_schema() {
  std::string names;
  for (const SearchColumn& column : kSearchColumns) names += std::string(column.name) + ", ";
  names += "path";
  std::string view = "CREATE VIEW search_text AS SELECT id, ";
  for (const SearchColumn& column : kSearchColumns) {
    view +=
        std::string("json_extract(attributes, '$.") + column.key + "') AS " + column.name + ", ";
  }
  view += "path_text AS path FROM files;\n";
  const std::string insert =
      "INSERT INTO search(rowid, " + names + ") VALUES (new.id, " + search_values("new") + ");";
  const std::string remove = "INSERT INTO search(search, rowid, " + names +
                             ") VALUES ('delete', old.id, " + search_values("old") + ");";
  return view + "CREATE VIRTUAL TABLE search USING fts5(" + names +
         ", content='search_text', content_rowid='id', tokenize='unicode61 remove_diacritics 2');\n"
         "CREATE TRIGGER files_insert AFTER INSERT ON files BEGIN " +
         insert +
         " END;\n"
         "CREATE TRIGGER files_delete AFTER DELETE ON files BEGIN " +
         remove +
         " END;\n"
         "CREATE TRIGGER files_update AFTER UPDATE OF path, path_text, attributes ON files BEGIN " +
         remove + " " + insert + " END;\n";
}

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

bool is_below(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bind_blob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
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
  return *end == '\0';
}

}  // namespace

bool parse_condition(const std::string& text, Condition* condition, std::string* error) {
  static const char* const kOperators[] = {"!=", ">=", "<=", "=", "<", ">", "~"};
  size_t at = std::string::npos;
  const char* found = nullptr;
  for (const char* op : kOperators) {
    const size_t position = text.find(op);
    if (position != std::string::npos && (position < at || found == nullptr)) {
      // A one-character operator must not be read out of a two-character one found first.
      if (found != nullptr && position == at) continue;
      at = position;
      found = op;
    }
  }
  if (found == nullptr) {
    *error = "--where wants ATTRIBUTE OP VALUE with OP one of = != < <= > >= ~, not '" + text + "'";
    return false;
  }
  std::string name = text.substr(0, at);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  std::string value = text.substr(at + std::strlen(found));
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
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
             "' is neither an attribute (see --list-attributes) nor path, kind, reason, result "
             "or size";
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
  const int flags =
      mode == Mode::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (mode == Mode::kRead && access(file.c_str(), F_OK) != 0) {
    throw IndexError(file + ": no index there (" + std::strerror(errno) + ")");
  }
  const int opened = sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    sqlite3_close(db_);
    db_ = nullptr;
    throw IndexError(file + ": cannot open the index: " + why);
  }
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  if (mode == Mode::kWrite) {
    if (sqlite3_db_readonly(db_, "main") == 1) {
      throw IndexError(file + ": the index is read-only; nothing was changed");
    }
    // One writer at a time: the lock goes with the process, however it ends.
    lock_fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      throw IndexError(file + ": another daxi-extract is writing this index");
    }
  }
  open_schema(mode);
}

Index::~Index() {
  if (db_ == nullptr) return;
  // What was recorded is whole; only a failure leaves a transaction open here.
  if (in_transaction_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  lookup_.reset();
  upsert_.reset();
  set_device_.reset();
  remove_id_.reset();
  sqlite3_close(db_);
  // Closed after the database, since closing any descriptor of the file drops SQLite's locks.
  if (lock_fd_ >= 0) close(lock_fd_);
}

void Index::check(int code, const char* doing) const {
  if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
  std::string why = sqlite3_errmsg(db_);
  if (code == SQLITE_FULL) why = "the disk is full";
  if (code == SQLITE_READONLY) why = "the index is read-only";
  throw IndexError(file_ + ": cannot " + doing + ": " + why +
                   "; what was committed before is kept");
}

void Index::exec(const char* sql) const {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string why = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    if (code == SQLITE_FULL) throw IndexError(file_ + ": the disk is full");
    throw IndexError(file_ + ": " + why);
  }
}

void Index::open_schema(Mode mode) {
  int version = 0;
  int tables = 0;
  {
    Statement read(db_, "PRAGMA user_version", file_);
    if (sqlite3_step(read.get()) == SQLITE_ROW) version = sqlite3_column_int(read.get(), 0);
    Statement count(db_, "SELECT count(*) FROM sqlite_schema", file_);
    const int code = sqlite3_step(count.get());
    if (code != SQLITE_ROW) {
      throw IndexError(file_ + ": not an index of daxi-extract (" + sqlite3_errmsg(db_) + ")");
    }
    tables = sqlite3_column_int(count.get(), 0);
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
  exec("PRAGMA journal_mode = WAL");
  // FULL: a commit survives a power cut, not only a crash; commits are rare enough.
  exec("PRAGMA synchronous = FULL");
  // Each version's step, applied in order inside one transaction, so a database is at one
  // version or the next. Version 1 is the first schema.
  if (version < kSchemaVersion) {
    exec("BEGIN IMMEDIATE");
    exec(kFilesSchema);
    exec(search_schema().c_str());
    exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    exec("COMMIT");
  }
  lookup_ = std::make_unique<Statement>(
      db_, "SELECT id, device, inode, size, mtime_ns, producer FROM files WHERE path = ?1", file_);
  upsert_ = std::make_unique<Statement>(
      db_,
      "INSERT INTO files (path, path_text, device, inode, size, mtime_ns, ctime_ns, kind, result, "
      "reason, error, attributes, log, producer, indexed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
      "ON CONFLICT (path) DO UPDATE SET path_text = ?2, device = ?3, inode = ?4, size = ?5, "
      "mtime_ns = ?6, ctime_ns = ?7, kind = ?8, result = ?9, reason = ?10, error = ?11, "
      "attributes = ?12, log = ?13, producer = ?14, indexed_at = ?15 "
      "RETURNING id",
      file_);
  set_device_ =
      std::make_unique<Statement>(db_, "UPDATE files SET device = ?2 WHERE id = ?1", file_);
  remove_id_ = std::make_unique<Statement>(db_, "DELETE FROM files WHERE id = ?1", file_);
}

void Index::set_producer(const Producer& producer) {
  producer_ = producer;
  begin();
  Statement add(db_, "INSERT OR IGNORE INTO producers (id, description) VALUES (?1, ?2)", file_);
  bind_text(add.get(), 1, producer.id);
  bind_text(add.get(), 2, producer.description);
  step_done(add.get(), "record the producer");
}

void Index::begin() {
  if (in_transaction_) return;
  check(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "start a transaction");
  in_transaction_ = true;
  rows_in_transaction_ = 0;
  transaction_started_ms_ = now_ms();
}

void Index::commit() {
  if (!in_transaction_) return;
  check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
  in_transaction_ = false;
}

void Index::step_done(sqlite3_stmt* statement, const char* doing) {
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  check(code, doing);
  ++rows_in_transaction_;
  if (rows_in_transaction_ >= kRowsPerTransaction ||
      now_ms() - transaction_started_ms_ >= kMillisecondsPerTransaction) {
    commit();
  }
}

void Index::mark_seen(int64_t id) {
  if (id < 0) return;
  const size_t at = static_cast<size_t>(id);
  if (at >= seen_.size()) seen_.resize(std::max(at + 1, seen_.size() * 2));
  seen_[at] = true;
}

bool Index::seen(int64_t id) const {
  return id >= 0 && static_cast<size_t>(id) < seen_.size() && seen_[static_cast<size_t>(id)];
}

bool Index::needs_reading(const Task& task) {
  sqlite3_stmt* lookup = lookup_->get();
  bind_blob(lookup, 1, task.path);
  const int code = sqlite3_step(lookup);
  if (code != SQLITE_ROW) {
    sqlite3_reset(lookup);
    check(code, "look a file up");
    ++counts_.added;
    return true;
  }
  const int64_t id = sqlite3_column_int64(lookup, 0);
  const auto device = static_cast<uint64_t>(sqlite3_column_int64(lookup, 1));
  const bool same = static_cast<uint64_t>(sqlite3_column_int64(lookup, 2)) == task.stat.inode &&
                    sqlite3_column_int64(lookup, 3) == task.stat.size &&
                    sqlite3_column_int64(lookup, 4) == task.stat.mtime_ns &&
                    producer_.id == reinterpret_cast<const char*>(sqlite3_column_text(lookup, 5));
  sqlite3_reset(lookup);
  if (!same || reindex_) {
    ++counts_.changed;
    return true;
  }
  ++counts_.unchanged;
  mark_seen(id);
  // A remount or a snapshot renumbers the device and changes nothing in the file.
  if (device != task.stat.device) {
    begin();
    sqlite3_bind_int64(set_device_->get(), 1, id);
    sqlite3_bind_int64(set_device_->get(), 2, static_cast<int64_t>(task.stat.device));
    step_done(set_device_->get(), "update a device number");
  }
  return false;
}

void Index::keep(const Task& task) {
  sqlite3_stmt* lookup = lookup_->get();
  bind_blob(lookup, 1, task.path);
  if (sqlite3_step(lookup) == SQLITE_ROW) mark_seen(sqlite3_column_int64(lookup, 0));
  sqlite3_reset(lookup);
}

void Index::record(const Task& task) {
  if (!task.file) return;
  begin();
  sqlite3_stmt* upsert = upsert_->get();
  bind_blob(upsert, 1, task.path);
  bind_text(upsert, 2, valid_utf8(task.path));
  sqlite3_bind_int64(upsert, 3, static_cast<int64_t>(task.stat.device));
  sqlite3_bind_int64(upsert, 4, static_cast<int64_t>(task.stat.inode));
  sqlite3_bind_int64(upsert, 5, task.stat.size);
  sqlite3_bind_int64(upsert, 6, task.stat.mtime_ns);
  sqlite3_bind_int64(upsert, 7, task.stat.ctime_ns);
  bind_text(upsert, 8, task.kind);
  if (task.called) {
    sqlite3_bind_int(upsert, 9, task.result);
  } else {
    sqlite3_bind_null(upsert, 9);
  }
  bind_optional_text(upsert, 10, task.reason);
  bind_optional_text(upsert, 11, valid_utf8(task.error));
  bind_optional_text(upsert, 12, task.attributes);
  bind_optional_text(upsert, 13, log_text(task.log));
  bind_text(upsert, 14, producer_.id);
  sqlite3_bind_int64(upsert, 15, static_cast<int64_t>(std::time(nullptr)));
  const int code = sqlite3_step(upsert);
  if (code == SQLITE_ROW) mark_seen(sqlite3_column_int64(upsert, 0));
  // RETURNING gives its row before the statement is done; the step to DONE ends it.
  const int done = code == SQLITE_ROW ? sqlite3_step(upsert) : code;
  sqlite3_reset(upsert);
  sqlite3_clear_bindings(upsert);
  check(done, "record a file");
  ++rows_in_transaction_;
  if (rows_in_transaction_ >= kRowsPerTransaction ||
      now_ms() - transaction_started_ms_ >= kMillisecondsPerTransaction) {
    commit();
  }
}

void Index::remove_unseen(const std::vector<std::string>& roots,
                          const std::vector<std::string>& kept) {
  for (const std::string& root : roots) {
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const std::string& k) { return is_below(root, k); })) {
      continue;
    }
    std::vector<int64_t> gone;
    const auto [low, high] = below(root);
    Statement rows(db_, "SELECT id, path FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
                   file_);
    bind_blob(rows.get(), 1, root);
    bind_blob(rows.get(), 2, low);
    bind_blob(rows.get(), 3, high);
    int code = 0;
    while ((code = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(rows.get(), 0);
      if (seen(id)) continue;
      const std::string path = column_bytes(rows.get(), 1);
      if (std::none_of(kept.begin(), kept.end(),
                       [&](const std::string& k) { return is_below(path, k); })) {
        gone.push_back(id);
      }
    }
    check(code, "list the files below a root");
    for (const int64_t id : gone) {
      begin();
      sqlite3_bind_int64(remove_id_->get(), 1, id);
      step_done(remove_id_->get(), "remove a file that is gone");
      ++counts_.removed;
    }
  }
}

void Index::remove_tree(const std::string& path) {
  begin();
  const auto [low, high] = below(path);
  Statement remove(db_, "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)", file_);
  bind_blob(remove.get(), 1, path);
  bind_blob(remove.get(), 2, low);
  bind_blob(remove.get(), 3, high);
  check(sqlite3_step(remove.get()), "remove files");
  counts_.removed += static_cast<uint64_t>(sqlite3_changes(db_));
  commit();
}

void Index::move_tree(const std::string& from, const std::string& to) {
  begin();
  // A row already at a destination path stands for a file the move replaced.
  remove_tree(to);
  begin();
  const auto [low, high] = below(from);
  Statement move(db_,
                 "UPDATE files SET path = CAST(?4 || substr(path, length(?1) + 1) AS BLOB), "
                 "path_text = ?5 || substr(path_text, length(?6) + 1) "
                 "WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
                 file_);
  bind_blob(move.get(), 1, from);
  bind_blob(move.get(), 2, low);
  bind_blob(move.get(), 3, high);
  bind_blob(move.get(), 4, to);
  bind_text(move.get(), 5, valid_utf8(to));
  bind_text(move.get(), 6, valid_utf8(from));
  check(sqlite3_step(move.get()), "move files");
  commit();
}

void Index::search(const SearchQuery& query, const std::function<void(Task&)>& found) const {
  std::string sql =
      "SELECT f.path, f.kind, f.result, f.reason, f.error, f.attributes, f.log FROM files f";
  if (!query.terms.empty()) sql += " JOIN search ON search.rowid = f.id AND search MATCH ?";
  sql += " WHERE 1";
  if (!query.kinds.empty()) {
    sql += " AND f.kind IN (";
    for (size_t i = 0; i < query.kinds.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
  }
  for (const Condition& condition : query.conditions) {
    const std::string left =
        condition.column.empty() ? "json_extract(f.attributes, ?)" : condition.column;
    if (condition.op == "~") {
      sql += " AND instr(lower(" + left + "), lower(?)) > 0";
    } else {
      sql += " AND " + left + " " + condition.op + " ?";
    }
  }
  sql += query.terms.empty() ? " ORDER BY f.path" : " ORDER BY search.rank";
  Statement select(db_, sql.c_str(), file_);
  sqlite3_stmt* statement = select.get();
  int at = 1;
  if (!query.terms.empty()) bind_text(statement, at++, query.terms);
  for (const std::string& kind : query.kinds) bind_text(statement, at++, kind);
  for (const Condition& condition : query.conditions) {
    if (condition.column.empty()) bind_text(statement, at++, "$." + condition.key);
    double number = 0;
    if (condition.op != "~" && is_number(condition.value, &number)) {
      sqlite3_bind_double(statement, at++, number);
    } else {
      bind_text(statement, at++, condition.value);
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
