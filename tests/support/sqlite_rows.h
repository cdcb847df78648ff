// An index read with SQLite itself, as the tests check what the program wrote.
#pragma once

#include <string>
#include <vector>

using Rows = std::vector<std::vector<std::string>>;

// The rows a query gives, each column as text ("NULL" for none). Opened to write (and made when
// missing), since a fixture may change an index with it; a database or statement that fails
// fails the calling test.
Rows query(const std::string& db, const std::string& sql);

// The same, opened read-only, of an index that a program may still be making: no rows, and no
// failure, while the file or its table is not there yet or stays locked.
Rows query_while_written(const std::string& db, const std::string& sql);
