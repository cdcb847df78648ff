// What the program says about itself: --version and --list-attributes.
#pragma once

#include <string>

namespace daxi::host {

// The versions of the program, of the plug-in at `plugin_path` ("" for the one beside the
// program; loaded to read its build id) and of the libraries it runs on.
std::string version_text(const std::string& plugin_path);

// Every attribute the plug-in can write: key, the kinds that get it, JSON type, unit and source,
// one a line in columns parted by at least two blanks (no field holds two blanks in a row).
std::string attribute_reference();

}  // namespace daxi::host
