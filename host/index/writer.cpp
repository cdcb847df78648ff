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
#include "common/fork_guard.h"
#include "common/json.h"
#include "common/paths.h"
#include "index/index.h"
#include "index/schema.h"
#include "index/sql.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

// A transaction is committed after this many rows or this long, whichever comes first: a kill
// loses at most that much work, and the commits cost nothing beside the calls.
const uint64_t kRowsPerTransaction = 500;
const int64_t kMillisecondsPerTransaction = 1000;
const uint64_t kLookupsPerTransaction = 4096;
// The rows of a folder read at once for a walk's look-ups: few enough to bound memory.
const size_t kFolderRowsRead = 1024;
// Rows waiting for the writer: enough to keep it busy, few enough to bound memory.
const size_t kQueuedWrites = 4096;
// The writer wakes for this many writes, or after this long for fewer.
const size_t kWritesPerWake = 256;
const std::chrono::milliseconds kBatchWait(2);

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

}  // namespace

std::string index_path(const std::string& path) {
  std::string normal = std::filesystem::absolute(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string root_path(const std::string& path) {
  const std::string real = real_path(path);
  return real.empty() ? index_path(path) : real;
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
  committing_ = {};
  transaction_started_ms_ = now_ms();
}

void Index::commit_now() {
  if (!in_transaction_) return;
  search_new_rows();
  if (progress_) write_progress_now();
  exec("COMMIT", "commit");
  in_transaction_ = false;
  counts_.added += committing_.added;
  counts_.changed += committing_.changed;
  counts_.removed += committing_.removed;
  committing_ = {};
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

// The columns id, device, inode, size, mtime_ns, ctime_ns and producer, first of a row read.
void Index::read_row(sqlite3_stmt* statement, Row* row) {
  row->id = sqlite3_column_int64(statement, 0);
  row->stat.device = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
  row->stat.inode = static_cast<uint64_t>(sqlite3_column_int64(statement, 2));
  row->stat.size = sqlite3_column_int64(statement, 3);
  row->stat.mtime_ns = sqlite3_column_int64(statement, 4);
  row->stat.ctime_ns = sqlite3_column_int64(statement, 5);
  row->producer = column_bytes(statement, 6);
}

bool Index::find(Statement& statement, const std::string& path, Row* row) {
  sqlite3_stmt* find = statement.get();
  bind_blob(find, 1, path);
  const int code = sqlite3_step(find);
  if (code == SQLITE_ROW) {
    read_row(find, row);
    if (sqlite3_column_count(find) > 7) {
      row->path_text = column_bytes(find, 7);
      row->attributes = column_bytes(find, 8);
    }
  }
  sqlite3_reset(find);
  sqlite3_clear_bindings(find);
  check(code, "look a file up", sqlite3_db_handle(find));
  return code == SQLITE_ROW;
}

bool Index::needs_reading(const Task& task) {
  const Row* found = look_up(task.path);
  if (found == nullptr) return true;
  const Row& row = *found;
  // The change time too: an edit whose tool put the modification time back (touch -d, rsync -t,
  // tag editors that keep the file's time) changes nothing else that stat tells.
  if (row.stat.inode != task.stat.inode || row.stat.size != task.stat.size ||
      row.stat.mtime_ns != task.stat.mtime_ns || row.stat.ctime_ns != task.stat.ctime_ns ||
      row.producer != producer_.id || reindex_) {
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
  if (const Row* row = look_up(task.path)) mark_seen(row->id);
}

void Index::set_walk_order(bool in_order) {
  walk_order_ = in_order;
  folder_ = {};
}

const Index::Row* Index::look_up(const std::string& path) {
  // In a read transaction that lasts a few thousand look-ups, so that each does not take a lock
  // of its own, but only until this thread gives the writer something: a snapshot held across
  // the writer's commits keeps their checkpoints from reaching the log's end, and the log then
  // grows by every page written, never starting over.
  if (lookups_in_transaction_ == 0) {
    check(sqlite3_exec(reader_, "BEGIN", nullptr, nullptr, nullptr), "look a file up", reader_);
  }
  const Row* row = nullptr;
  const size_t slash = path.rfind('/');
  if (!walk_order_ || slash == std::string::npos) {
    if (find(*lookup_, path, &looked_up_)) row = &looked_up_;
  } else {
    // What the walk sees of a folder's rows is the run of them read last, read anew once past
    // it. A row the writer changes meanwhile is one of a path the walk has passed.
    const std::string_view folder(path.data(), slash + 1);
    const std::string_view name = std::string_view(path).substr(slash + 1);
    const bool covered = folder_.folder == folder && name >= folder_.from &&
                         (folder_.to_end || name <= folder_.rows.back().first);
    if (!covered) read_folder_rows(folder, name);
    const auto at = std::lower_bound(folder_.rows.begin(), folder_.rows.end(), name,
                                     [](const std::pair<std::string, Row>& entry,
                                        std::string_view n) { return entry.first < n; });
    if (at != folder_.rows.end() && at->first == name) row = &at->second;
  }
  if (++lookups_in_transaction_ == kLookupsPerTransaction) end_look_ups();
  return row;
}

void Index::read_folder_rows(std::string_view folder, std::string_view from) {
  // Set once the rows are read: a failure leaves nothing that looks read.
  folder_.folder.clear();
  folder_.rows.clear();
  sqlite3_stmt* rows = folder_rows_->get();
  std::string high(folder);
  high.back() = '/' + 1;
  std::string low = std::string(folder).append(from);
  int code = 0;
  for (;;) {
    sqlite3_reset(rows);
    bind_blob(rows, 1, low);
    bind_blob(rows, 2, high);
    bool below = false;
    while ((code = sqlite3_step(rows)) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(rows, 7));
      const std::string_view path(data, static_cast<size_t>(sqlite3_column_bytes(rows, 7)));
      const std::string_view name = path.substr(folder.size());
      const size_t slash = name.find('/');
      if (slash != std::string_view::npos) {
        // The rows of a folder below: the range goes on past them.
        low.assign(path.substr(0, folder.size() + slash));
        low += '/' + 1;
        below = true;
        break;
      }
      folder_.rows.emplace_back(std::string(name), Row());
      read_row(rows, &folder_.rows.back().second);
      if (folder_.rows.size() == kFolderRowsRead) break;
    }
    if (!below) break;
  }
  sqlite3_reset(rows);
  sqlite3_clear_bindings(rows);
  check(code, "look a file up", reader_);
  folder_.folder = folder;
  folder_.from = from;
  folder_.to_end = code == SQLITE_DONE;
}

void Index::end_look_ups() {
  if (lookups_in_transaction_ == 0) return;
  sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr);
  lookups_in_transaction_ = 0;
}

void Index::record(const Task& task) {
  // What the walk found but could not read keeps a row, so that the failures view shows it: a
  // folder that cannot be listed, a path too long, a loop, a pipe or device. A path that names
  // nothing is gone, and so is its row.
  if (!task.file && (task.reason.empty() || task.reason == reason::kNotFound)) return;
  // The texts are made here, on the caller's thread, so that the writer only writes them.
  FileRow file{task.path,
               valid_utf8(task.path),
               task.file,
               task.stat,
               task.kind.empty() ? "other" : task.kind,
               task.called,
               task.result,
               task.reason,
               valid_utf8(task.error),
               task.attributes,
               log_text(task.log),
               static_cast<int64_t>(std::time(nullptr)),
               task.partial()};
  queue_write({std::move(file), {}});
}

void Index::set_producer(const Producer& producer) {
  run_now([&] { set_producer_now(producer); });
}

std::vector<std::string> Index::remove_unseen(
    const std::vector<std::string>& roots, const std::vector<std::string>& kept,
    const std::function<bool(const std::string&)>& excluded) {
  std::vector<std::string> notices;
  // Every row of a scan that began with none is one it saw: there is nothing to look through.
  if (!rows_before_scan_) return notices;
  run_now([&] { notices = remove_unseen_now(roots, kept, excluded); });
  return notices;
}

uint64_t Index::count_unseen() {
  uint64_t unseen = 0;
  if (!rows_before_scan_) return unseen;
  run_now([&] {
    Statement rows(db_, "SELECT id FROM files", file_);
    int code = 0;
    while ((code = sqlite3_step(rows.get())) == SQLITE_ROW) {
      if (!seen(sqlite3_column_int64(rows.get(), 0))) ++unseen;
    }
    check(code, "count the files not listed");
  });
  return unseen;
}

void Index::remove_tree(const std::string& path) {
  run_now([&] { remove_tree_now(path); });
}

void Index::remove_outside(const std::string& path, const std::vector<std::string>& roots) {
  run_now([&] { remove_outside_now(path, roots); });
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
  if (!write_failure_.empty()) throw IndexError(write_failure_, write_failure_transient_);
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
  if (!write_failure_.empty()) throw IndexError(write_failure_, write_failure_transient_);
}

void Index::run_now(const std::function<void()>& work) {
  write_later(work);
  flush();
}

void Index::write_loop() {
  // Held but while waiting for rows.
  ForkGuard working;
  std::vector<Write> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  // The guard is always taken before the lock, never while holding it: a thread that holds the
  // guard and wants the lock would otherwise wait on one that holds the lock and wants the guard
  // behind a fork.
  const auto wait_unguarded = [&](const std::function<bool()>& wait) {
    working.release();
    const bool came = wait();
    lock.unlock();
    working.take();
    lock.lock();
    return came;
  };
  for (;;) {
    if (queue_.empty()) {
      if (closing_) return;
      // Rows written are committed within their time even when no more come.
      const int64_t left = in_transaction_
                               ? transaction_started_ms_ + kMillisecondsPerTransaction - now_ms()
                               : int64_t{3600000};
      const bool came = wait_unguarded([&] {
        return queued_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(left, 1)),
                                [&] { return closing_ || !queue_.empty(); });
      });
      if (!came) queue_.push_back({{}, [this] { commit_if_due(); }});
    }
    // A wake-up of this thread for each row costs the program more than writing the row: the
    // first write waits a moment for the others of a batch, unless someone waits for it.
    wait_unguarded([&] {
      return queued_.wait_for(lock, kBatchWait, [&] {
        return closing_ || flushing_ > 0 || queue_.size() >= kWritesPerWake;
      });
    });
    batch.swap(queue_);
    writing_ = true;
    written_.notify_all();
    lock.unlock();
    std::string failure;
    bool transient = false;
    try {
      for (Write& write : batch) {
        if (write.work) {
          write.work();
        } else {
          record_now(write.file);
        }
      }
    } catch (const IndexError& e) {
      failure = e.what();
      transient = e.transient;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    lock.lock();
    // The rows go back to be freed by the thread that made them: glibc frees a block of another
    // thread's under a lock that the two threads then contend for.
    if (written_rows_.empty()) written_rows_.swap(batch);
    batch.clear();
    writing_ = false;
    if (!failure.empty() && write_failure_.empty()) {
      write_failure_ = failure;
      write_failure_transient_ = transient;
    }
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
  sqlite3_bind_int(write, 16, file.partial ? 1 : 0);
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
    sqlite3_bind_int64(update_->get(), 17, old.id);
    step(update_->get(), "record a file");
    id = old.id;
    change_search(*search_add_, id, file.attributes, file.path_text);
    // Only files count as new or changed; the others are counted among the failures.
    if (file.file) ++committing_.changed;
  } else {
    if (file.file) ++committing_.added;
    // A new row's id is above every other's: the new rows are those from the first on.
    if (unsearched_from_ < 0) unsearched_from_ = id;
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
  ++committing_.removed;
  row_done();
}

std::vector<std::string> Index::remove_unseen_now(
    const std::vector<std::string>& roots, const std::vector<std::string>& kept,
    const std::function<bool(const std::string&)>& excluded) {
  std::vector<std::string> notices;
  for (const std::string& root : roots) {
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const std::string& k) { return is_below(root, k); })) {
      continue;
    }
    std::vector<int64_t> gone;
    std::vector<int64_t> left_out;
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
        if (excluded && excluded(path)) {
          left_out.push_back(id);
        } else if (std::none_of(kept.begin(), kept.end(),
                                [&](const std::string& k) { return is_below(path, k); })) {
          gone.push_back(id);
        }
      }
      check(code, "list the files below a root");
    }
    for (const int64_t id : left_out) remove_row(id);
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
  committing_.removed += static_cast<uint64_t>(sqlite3_changes(db_));
  row_done();
}

void Index::remove_outside_now(const std::string& path, const std::vector<std::string>& roots) {
  std::vector<int64_t> gone;
  {
    Statement rows(db_, (std::string("SELECT id, path FROM files WHERE ") + kTreeCondition).c_str(),
                   file_);
    bind_tree(rows.get(), path);
    int code = 0;
    while ((code = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const std::string below = column_bytes(rows.get(), 1);
      if (std::none_of(roots.begin(), roots.end(),
                       [&](const std::string& root) { return is_below(below, root); })) {
        gone.push_back(sqlite3_column_int64(rows.get(), 0));
      }
    }
    check(code, "list the files below a former root");
  }
  for (const int64_t id : gone) remove_row(id);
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

}  // namespace daxi::host
