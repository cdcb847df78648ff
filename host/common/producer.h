// Which code produced an index row: the plug-in and the libraries that decide what it writes,
// each by its build id. A row whose producer differs is read again.
#pragma once

#include <link.h>

#include <string>

namespace daxi::host {

struct Producer {
  std::string id;           // a short hash of the description
  std::string description;  // "name build-id" of each object, one a line
};

// Of the objects loaded in this process, the plug-in at `plugin_path` among them, so call it after
// the plug-in is loaded; and of the configuration every call gets (its "extension" decides
// kinds), as JSON text.
Producer current_producer(const std::string& plugin_path, const std::string& config);

// The GNU build id in a loaded object's notes, as hex; "" when it has none.
std::string build_id(const dl_phdr_info& info);

}  // namespace daxi::host
