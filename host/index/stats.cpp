// The index as a whole, as the search service and the status show it.
#include <sys/stat.h>

#include <algorithm>

#include "index/index.h"
#include "index/sql.h"

namespace daxi::host {

IndexStats Index::stats() const {
  IndexStats stats;
  // The counts that triggers keep, when the index has them: a few rows, whatever its size;
  // else every row counted.
  bool kept = false;
  run_query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'outcome_counts'", nullptr,
            false, [&](sqlite3_stmt*) { kept = true; });
  run_query(
      kept ? "SELECT kind, outcome, rows FROM outcome_counts WHERE rows > 0 ORDER BY 1, 2"
           : "SELECT f.kind, " DAXI_OUTCOME_SQL("f") ", count(*) FROM files f "
             "GROUP BY 1, 2 ORDER BY 1, 2",
      nullptr, false, [&](sqlite3_stmt* statement) {
        OutcomeCount count;
        count.kind = column_bytes(statement, 0);
        count.outcome = column_bytes(statement, 1);
        count.count = static_cast<uint64_t>(sqlite3_column_int64(statement, 2));
        stats.files += count.count;
        stats.outcomes.push_back(count);
      });
  // A commit changes the log first; the database itself only at a checkpoint.
  for (const std::string& path : {file_, file_ + "-wal"}) {
    struct stat status {};
    // An empty log is one a reader made after the last writer removed its own: no write.
    if (::stat(path.c_str(), &status) != 0 || status.st_size == 0) continue;
    stats.bytes += static_cast<uint64_t>(status.st_size);
    stats.written_at = std::max<int64_t>(stats.written_at, status.st_mtim.tv_sec);
  }
  return stats;
}

}  // namespace daxi::host
