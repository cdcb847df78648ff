#include "index/schema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "attribute_table.h"
#include "common/paths.h"
#include "index/index.h"
#include "index/sql.h"

namespace daxi::host {
namespace {

const int kSchemaVersion = 3;
// The files SQLite keeps beside the database, its own first: never rows. The journal is there
// only while a database in another journal mode is changed.
const char* const kOwnSuffixes[] = {"", "-wal", "-shm", "-journal"};
// What the database's header holds to say whose it is: "DAXI". Indexes made before it was set
// hold 0, and are known by their tables.
const int kApplicationId = 0x44415849;
const int kBusyMilliseconds = 10000;
const int kSegmentsPerMerge = 16;

// A row as the unchanged-check needs it, once for each file of a walk; and as the writer needs it
// to take an old row out of the full-text index, its texts too.
const char kLookupSql[] =
    "SELECT id, device, inode, size, mtime_ns, ctime_ns, producer FROM files WHERE path = ?1";
// The rows of a range of paths in their order, as a walk's look-ups in a folder need them.
const char kFolderRowsSql[] =
    "SELECT id, device, inode, size, mtime_ns, ctime_ns, producer, path FROM files WHERE path >= "
    "?1 AND path < ?2 ORDER BY path";
const char kFindSql[] =
    "SELECT id, device, inode, size, mtime_ns, ctime_ns, producer, path_text, attributes FROM "
    "files WHERE path = ?1";

// The files, and the producers that made their rows.
const char kFilesTables[] = R"sql(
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
  indexed_at INTEGER NOT NULL,  -- seconds since the epoch
  partial INTEGER NOT NULL DEFAULT 0  -- 1: attributes written before an exception, error its text
);
CREATE TABLE producers (id TEXT PRIMARY KEY, description TEXT NOT NULL);
)sql";
// What `sqlite3 FILE.db` users read beside the views of the kinds: the files that failed.
const char kFailuresView[] = R"sql(
CREATE VIEW failures AS SELECT id, path_text AS path, kind, reason, error, log
  FROM files WHERE reason IS NOT NULL AND reason <> 'unsupported';
)sql";

// The views of the kinds, each with the typed columns the attribute table gives it.
struct KindView {
  const char* name;
  unsigned kind;
};
const KindView kKindViews[] = {
    {"photos", kPhotoKind},
    {"audio", kAudioKind},
    {"videos", kVideoKind},
    {"playlists", kPlaylistKind},
};

std::string view_schema(const KindView& view) {
  struct Column {
    const ViewColumn* column;
    const std::string* key;
  };
  std::vector<Column> columns;
  for (const AttributeInfo& attribute : kAttributeTable) {
    for (const ViewColumn& column : attribute.views) {
      if (column.kind == view.kind) columns.push_back({&column, &attribute.key});
    }
  }
  std::sort(columns.begin(), columns.end(),
            [](const Column& a, const Column& b) { return a.column->place < b.column->place; });
  std::string sql = std::string("CREATE VIEW ") + view.name + " AS SELECT id, path_text AS path,\n";
  for (size_t i = 0; i < columns.size(); ++i) {
    std::string value = "attributes->>'$." + *columns[i].key + "'";
    if (columns[i].column->form == ViewForm::kTrimmed) value = "trim(" + value + ")";
    if (columns[i].column->form == ViewForm::kUtcTime) {
      value = "datetime(" + value + ", 'unixepoch')";
    }
    sql += "  " + value + " AS " + columns[i].column->name + ",\n";
  }
  // Last, the exception's text of a row whose attributes end where GetMeta threw.
  sql += "  iif(partial, error, NULL) AS partial\n";
  return sql + "  FROM files WHERE kind = '" + kinds_text(view.kind) +
         "' AND (result = 1 OR partial);\n";
}

// The views; made again by an upgrade that changes them.
std::string views_schema() {
  std::string schema;
  for (const KindView& view : kKindViews) schema += view_schema(view);
  return schema + kFailuresView;
}

// The text attributes the full-text index holds, in the order of its columns.
const std::vector<const AttributeInfo*>& search_columns() {
  static const std::vector<const AttributeInfo*> columns = [] {
    std::vector<const AttributeInfo*> searched;
    for (const AttributeInfo& attribute : kAttributeTable) {
      if (attribute.search.place > 0) searched.push_back(&attribute);
    }
    std::sort(searched.begin(), searched.end(), [](const AttributeInfo* a, const AttributeInfo* b) {
      return a->search.place < b->search.place;
    });
    return searched;
  }();
  return columns;
}

// The full-text index reads its columns from a view of the files. The program keeps it in step
// with every change of a row, by statements of their own: a trigger on the files would make each
// write a sub-transaction, and FTS5 writes out what it holds at every one of them.
std::string search_names() {
  std::string names;
  for (const AttributeInfo* column : search_columns()) {
    names += std::string(column->search.name) + ", ";
  }
  return names + "path";
}

// The columns' values from an attributes JSON text and a path text (SQL expressions).
std::string search_values(const std::string& attributes, const std::string& path) {
  std::string out;
  for (const AttributeInfo* column : search_columns()) {
    out += "json_extract(" + attributes + ", '$." + column->key + "'), ";
  }
  return out + path;
}

std::string search_schema() {
  std::string view = "CREATE VIEW search_text AS SELECT id, ";
  for (const AttributeInfo* column : search_columns()) {
    view += "json_extract(attributes, '$." + column->key + "') AS " + column->search.name + ", ";
  }
  view += "path_text AS path FROM files;\n";
  return view + "CREATE VIRTUAL TABLE search USING fts5(" + search_names() +
         ", content='search_text', content_rowid='id', tokenize='unicode61 remove_diacritics "
         "2');\n";
}

// Whether the database holds the tables of an index of the version it claims: the files' columns
// in order (version 3 added partial), the producers', the full-text index, and in version 1 the
// triggers that kept it.
std::string our_tables_sql(int version) {
  std::string sql = R"sql(SELECT
  (SELECT group_concat(name, ' ') FROM (SELECT name FROM pragma_table_info('files') ORDER BY cid))
    = 'id path path_text device inode size mtime_ns ctime_ns kind result reason error attributes log producer indexed_at)sql";
  if (version >= 3) sql += " partial";
  sql += R"sql('
  AND (SELECT group_concat(name, ' ') FROM
        (SELECT name FROM pragma_table_info('producers') ORDER BY cid)) = 'id description'
  AND EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'files')
  AND EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'search'
              AND sql LIKE 'CREATE VIRTUAL TABLE search USING fts5(%'))sql";
  if (version == 1) {
    sql += R"sql(
  AND (SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'files'
       AND name IN ('files_insert', 'files_delete', 'files_update')) = 3)sql";
  }
  return sql;
}

// Each older version's step to the next, applied in order; version 0 is a new database, which
// gets the current schema at once.
const char kVersion1To2[] =
    "DROP TRIGGER files_insert; DROP TRIGGER files_delete; DROP TRIGGER files_update;";
// Rows of an exception after attributes were filed among the failures alone; the views are made
// again with them.
const char kVersion2To3[] = R"sql(
ALTER TABLE files ADD COLUMN partial INTEGER NOT NULL DEFAULT 0;
UPDATE files SET partial = 1 WHERE result IS NULL AND reason IN ('exception', 'memory')
  AND attributes IS NOT NULL AND attributes <> '{}';
DROP VIEW IF EXISTS photos; DROP VIEW IF EXISTS audio; DROP VIEW IF EXISTS videos;
DROP VIEW IF EXISTS playlists; DROP VIEW IF EXISTS failures;
)sql";

// The folder a file is made in.
std::string folder_of(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  return folder.empty() ? "." : folder;
}

// A path as a "file:" URI: an empty authority before an absolute path, and the characters that
// would end the path or start an escape escaped.
std::string uri_of(const std::string& path) {
  std::string out = path.rfind('/', 0) == 0 ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

const char kTreeCondition[] = "path = ?1 OR (path >= ?2 AND path < ?3)";

// Adds one row's entry (?1 its id, ?2 its attributes, ?3 its path text) to the full-text index, or
// takes it out: FTS5 takes an entry out only when given the very values it was added with.
std::string search_row_sql(bool remove) {
  return "INSERT INTO search(" + std::string(remove ? "search, " : "") + "rowid, " +
         search_names() + ") VALUES (" + (remove ? "'delete', " : "") + "?1, " +
         search_values("?2", "?3") + ")";
}

// The rows at a path and below it: ?1 the path, ?2 and ?3 the range of the paths below.
// The same for every row that meets the condition.
std::string search_rows_sql(bool remove, const std::string& condition) {
  return "INSERT INTO search(" + std::string(remove ? "search, " : "") + "rowid, " +
         search_names() + ") SELECT " + (remove ? "'delete', " : "") + "id, " +
         search_values("attributes", "path_text") + " FROM files WHERE " + condition;
}

Statement::Statement(sqlite3* db, const char* sql, const std::string& file) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
    throw IndexError(file + ": " + sqlite3_errmsg(db));
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Index::Index(const std::string& file, Mode mode) : file_(file), read_only_(mode == Mode::kRead) {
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
  // SQLite would take a device for an empty database, and make its journal beside it.
  struct stat st {};
  if (stat(file_.c_str(), &st) != 0) {
    if (mode == Mode::kRead) {
      throw IndexError(file_ + ": no index there (" + std::strerror(errno) + ")");
    }
    if (errno != ENOENT) {
      throw IndexError(file_ + ": cannot open the index: " + std::strerror(errno));
    }
  } else if (S_ISDIR(st.st_mode)) {
    throw IndexError(file_ + ": a folder, not an index");
  } else if (!S_ISREG(st.st_mode)) {
    throw IndexError(file_ + ": not a regular file, so not an index; nothing was changed");
  }
  // SQLite makes its log and the log's index beside the database, to write it and to read it.
  const std::string folder = folder_of(file_);
  const bool folder_writable = access(folder.c_str(), W_OK) == 0;
  std::string name = file_;
  int uri = 0;
  if (mode == Mode::kWrite && !folder_writable) {
    if (access(file_.c_str(), F_OK) == 0 && access(file_.c_str(), W_OK) != 0) {
      throw IndexError(file_ + ": the index is read-only; nothing was changed");
    }
    throw IndexError(file_ + ": its folder " + folder +
                     " is not writable, and SQLite keeps its log beside the index; nothing was "
                     "changed");
  }
  // With no log beside it, what the index holds is all in the file, which a reader then opens as
  // it is; while a writer works, its log is there, and read as usual.
  if (mode == Mode::kRead && !folder_writable && access((file_ + "-wal").c_str(), F_OK) != 0) {
    name = uri_of(file_) + "?immutable=1";
    uri = SQLITE_OPEN_URI;
    as_it_is_ = true;
    as_it_was_ = file_stat(st);
  }
  // Before SQLite's first use: no global memory statistics, whose lock the writer thread and the
  // walk's look-ups would otherwise take on each allocation. Later calls change nothing.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const int opened =
      sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX | uri, nullptr);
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
      throw IndexError(file_ + ": another daxi-extract is writing this index", true);
    }
  }
  const size_t slash = file_.find_last_of('/');
  real_file_ =
      join_path(real_path(folder), slash == std::string::npos ? file_ : file_.substr(slash + 1));
  open_schema(mode);
  if (mode == Mode::kWrite) note_own_files();
}

bool Index::written_since_opened() const {
  if (!as_it_is_) return false;
  if (access((file_ + "-wal").c_str(), F_OK) == 0) return true;
  struct stat st;
  if (stat(file_.c_str(), &st) != 0) return true;
  const FileStat now = file_stat(st);
  return now.device != as_it_was_.device || now.inode != as_it_was_.inode ||
         now.size != as_it_was_.size || now.mtime_ns != as_it_was_.mtime_ns ||
         now.ctime_ns != as_it_was_.ctime_ns;
}

void Index::note_own_files() {
  own_ids_.clear();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    stat((file_ + suffix).c_str(), &st);
    own_ids_.emplace_back(st.st_dev, st.st_ino);
  }
}

bool Index::own_file(const Task& task) const {
  for (const auto& [device, inode] : own_ids_) {
    if (task.stat.device == device && task.stat.inode == inode) return true;
  }
  if (task.path.compare(0, real_file_.size(), real_file_) != 0) return false;
  const std::string suffix = task.path.substr(real_file_.size());
  return std::any_of(std::begin(kOwnSuffixes), std::end(kOwnSuffixes),
                     [&](const char* own) { return suffix == own; });
}

bool Index::replaced() const {
  struct stat now {};
  return own_ids_.empty() || stat(file_.c_str(), &now) != 0 ||
         std::pair<uint64_t, uint64_t>(now.st_dev, now.st_ino) != own_ids_[0];
}

void Index::reopen() {
  // What was not committed belonged to the file that went.
  stop_writer();
  end_look_ups();
  if (db_ != nullptr && in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // The old file's log and shared memory, if still at the path, would be read as the new one's.
  // SQLite neither checkpoints nor deletes them when it closes a file that was moved.
  for (size_t i = 1; i < own_ids_.size(); ++i) {
    const std::string name = file_ + kOwnSuffixes[i];
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 &&
        std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino) == own_ids_[i]) {
      unlink(name.c_str());
    }
  }
  close();
  own_ids_.clear();
  in_transaction_ = false;
  failed_ = false;
  closing_ = false;
  queue_.clear();
  written_rows_.clear();
  write_failure_.clear();
  write_failure_transient_ = false;
  unsearched_from_ = -1;
  rows_in_transaction_ = 0;
  try {
    open(Mode::kWrite);
  } catch (const IndexError&) {
    close();
    throw;
  }
  set_producer(producer_);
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
  folder_rows_.reset();
  folder_ = {};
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
  if (is_damage(code)) throw IndexError(damaged(db));
  std::string why = sqlite3_errmsg(db);
  if (code == SQLITE_FULL) why = "the disk is full";
  if (code == SQLITE_READONLY) why = "the index is read-only";
  if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
    why = "another program holds the database locked";
  }
  if ((code & 0xff) == SQLITE_IOERR && error != 0)
    why += std::string(" (") + std::strerror(error) + ")";
  // What room or the other program's end mends by itself; a file-size limit does not.
  const bool transient = code == SQLITE_FULL || (code & 0xff) == SQLITE_BUSY ||
                         (code & 0xff) == SQLITE_LOCKED ||
                         ((code & 0xff) == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT));
  throw IndexError(file_ + ": cannot " + doing + ": " + why + "; what was committed before is kept",
                   transient);
}

std::string Index::damaged(sqlite3* db) const {
  return file_ + ": the index is damaged (" + sqlite3_errmsg(db) +
         "); the media files are untouched; delete " + file_ +
         " (and its -wal and -shm files, if any) and index again to make it anew";
}

void Index::exec(const char* sql, const char* doing) {
  check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), doing);
}

void Index::open_schema(Mode mode) {
  // The first reads of the file, which write nothing: what it holds and whose it is, or that it
  // is no database at all. Only an index of ours is ever written, upgraded or put in WAL mode.
  int tables = 0;
  int version = 0;
  int application = 0;
  const auto read = [&](const std::string& sql, int* out) {
    const int code = sqlite3_exec(db_, sql.c_str(), read_int, out, nullptr);
    if (is_damage(code)) throw IndexError(damaged(db_));
    if (code != SQLITE_OK) {
      throw IndexError(file_ + ": not an index of daxi-extract (" + sqlite3_errmsg(db_) + ")");
    }
  };
  read("SELECT count(*) FROM sqlite_schema", &tables);
  read("PRAGMA user_version", &version);
  read("PRAGMA application_id", &application);
  if (application != 0 && application != kApplicationId) {
    throw IndexError(file_ + ": a database of another program (application id " +
                     std::to_string(application) + "), not an index of daxi-extract");
  }
  if (version > kSchemaVersion) {
    throw IndexError(file_ + ": index of schema version " + std::to_string(version) +
                     ", newer than this program's " + std::to_string(kSchemaVersion) +
                     "; use a newer daxi-extract");
  }
  int ours = application == kApplicationId ? 1 : 0;
  if (version > 0 && ours == 0) read(our_tables_sql(version), &ours);
  if ((version == 0 && tables > 0) || (version > 0 && ours == 0)) {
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
  if (version < kSchemaVersion || application != kApplicationId) {
    exec("BEGIN IMMEDIATE", "start a transaction");
    if (version == 0) {
      exec(kFilesTables, "make the index");
      exec(views_schema().c_str(), "make the index");
      exec(search_schema().c_str(), "make the index");
    }
    if (version == 1) exec(kVersion1To2, "upgrade the index from version 1");
    if (version == 1 || version == 2) {
      exec(kVersion2To3, "upgrade the index from version 2");
      exec(views_schema().c_str(), "upgrade the index from version 2");
    }
    keep_outcome_counts(false);
    exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), "upgrade the index");
    exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str(),
         "upgrade the index");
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
  keep_outcome_counts(true);
  // A row's columns as insert and update bind them, ?1 to ?16.
  const std::string columns =
      "(path, path_text, device, inode, size, mtime_ns, ctime_ns, kind, result, reason, error, "
      "attributes, log, producer, indexed_at, partial)";
  const std::string values =
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
  find_ = std::make_unique<Statement>(db_, kFindSql, file_);
  find_by_id_ = std::make_unique<Statement>(
      db_, "SELECT path_text, attributes FROM files WHERE id = ?1", file_);
  insert_ = std::make_unique<Statement>(
      db_,
      ("INSERT INTO files " + columns + " VALUES " + values + " ON CONFLICT (path) DO NOTHING")
          .c_str(),
      file_);
  update_ = std::make_unique<Statement>(
      db_, ("UPDATE files SET " + columns + " = " + values + " WHERE id = ?17").c_str(), file_);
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
  folder_rows_ = std::make_unique<Statement>(reader_, kFolderRowsSql, file_);
  start_writer();
}

}  // namespace daxi::host
