// Loading the plug-in and the configuration object that every call is handed.
#pragma once

#include <json/value.h>

#include <string>

namespace daxi::host {

// The plug-in's one entry, as the host daemon declares it.
using GetMetaFunction = int (*)(Json::Value& out, const std::string& path,
                                const Json::Value& config);

// The library `name` beside the program: next to it, or where cmake --install and the build tree
// put the plug-in. Returns "" with the places looked at in *looked when there is none.
std::string program_library(const std::string& name, std::string* looked);

// The plug-in `given` (--plugin), or without one the plug-in beside the program: next to it, or
// where cmake --install and the build tree put it. Returns "" with the places looked at in *error
// when there is none.
std::string plugin_path(const std::string& given, std::string* error);

// dlopen and dlsym("GetMeta"); nullptr with the file and dlerror() in *error when either fails.
GetMetaFunction load_plugin(const std::string& path, std::string* error);

// The address space this process has mapped, in MiB: once it has loaded the plug-in and its
// libraries, what a worker forked from it starts with. 0 when /proc does not tell.
unsigned loaded_memory_mb();

// "" when a worker can start and call the plug-in under --max-memory `max_memory_mb` (0: no
// limit); else why not, with the smallest workable value.
std::string max_memory_problem(unsigned max_memory_mb);

// Reads a JSON object from a file; false with the file and the reason in *error.
bool load_config(const std::string& file, Json::Value* config, std::string* error);

}  // namespace daxi::host
