// GetMeta called from several threads of one process, each call's outcome set beside what a
// serial call over the same file gave: the daemon's thread pool, without the daemon.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace daxi_threads {

using GetMetaFunction = int (*)(Json::Value&, const std::string&, const Json::Value&);

// The plug-in loaded as a daemon loads it: dlopen with RTLD_NOW, dlsym of "GetMeta". Throws
// std::runtime_error with the loader's reason. The plug-in stays loaded.
GetMetaFunction load_get_meta(const std::string& plugin);

// What one call gave: its result and attributes, or the exception that left it.
struct Outcome {
  int result = 0;
  Json::Value attributes;
  std::string exception;  // empty when none left the call
  bool operator==(const Outcome& other) const;
  std::string describe() const;
};

Outcome call_once(GetMetaFunction get_meta, const std::string& path);

struct Difference {
  std::string path;
  Outcome serial;
  Outcome parallel;
};

struct PassReport {
  long calls = 0;
  long differing = 0;
  std::vector<Difference> first;  // up to kKeptDifferences of them
};

constexpr size_t kKeptDifferences = 5;

// One pass: every path once, shared out over `threads` threads that each take the next path not
// yet taken, each outcome compared with serial[i] (what call_once gave for paths[i] alone).
PassReport parallel_pass(GetMetaFunction get_meta, const std::vector<std::string>& paths,
                         const std::vector<Outcome>& serial, int threads);

}  // namespace daxi_threads
