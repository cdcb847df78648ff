/*
 * Finds the plug-in beside the running program, loads it and looks up its entry, and reads the
 * configuration handed to it. The memory check measures this process, so it tells something about
 * the plug-in only after load_plugin has run. Failures come back as text for the caller to show,
 * not as exceptions of this code's own.
 */
#include "pool/plugin.h"

#include <dlfcn.h>
#include <json/reader.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace daxi::host {
namespace {

const char kPluginName[] = "daxiidx_parser.so";

std::string program_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating NUL, so the length has to come from its result.
  const std::string program(buffer, static_cast<size_t>(n));
  // "/opt/bin/tool" gives "/opt/bin"; "/tool" gives "", which still joins to "/name" in
  // program_library.
  return program.substr(0, program.find_last_of('/'));
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string program_library(const std::string& name, std::string* looked) {
  const std::string origin = program_folder();
  const std::string candidates[] = {
      origin + "/" + name,
      origin + "/" + DAXI_PLUGIN_INSTALL_REL + "/" + name,
  };
  looked->clear();
  for (const std::string& candidate : candidates) {
    // By its real path: what --version and the index's producer name, not "bin/../lib".
    if (is_file(candidate)) return real_path(candidate);
    *looked += "\n  " + candidate;
  }
  return "";
}

std::string plugin_path(const std::string& given, std::string* error) {
  // A given path is not checked here; load_plugin reports one that cannot be loaded.
  if (!given.empty()) return given;
  std::string looked;
  const std::string found = program_library(kPluginName, &looked);
  if (found.empty()) {
    *error = std::string("no ") + kPluginName +
             " beside the program (give --plugin); looked at:" + looked;
  }
  return found;
}

GetMetaFunction load_plugin(const std::string& path, std::string* error) {
  // A name without a slash would be searched on the library path instead of taken as a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved function fail here with a message instead of in the middle of a
  // call; RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = "cannot load plug-in " + path + ": " + dlerror();
    return nullptr;
  }
  // Clears any older error, so that what dlerror() returns below belongs to dlsym; a symbol can
  // also be null with no error at all.
  dlerror();
  void* entry = dlsym(handle, "GetMeta");
  if (entry == nullptr) {
    const char* reason = dlerror();
    *error = "plug-in " + path + " has no GetMeta: " + (reason != nullptr ? reason : "null symbol");
    return nullptr;
  }
  // The library is left open, since the returned pointer leads into its code.
  return reinterpret_cast<GetMetaFunction>(entry);
}

unsigned loaded_memory_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    unsigned long kib = 0;
    if (std::sscanf(line.c_str(), "VmSize: %lu kB", &kib) == 1) {
      // Rounded up: 204801 KiB counts as 201 MiB.
      return static_cast<unsigned>((kib + 1023) / 1024);
    }
  }
  return 0;
}

std::string max_memory_problem(unsigned max_memory_mb) {
  // A call's own allocations; the bundled samples of every kind need less than a quarter of it.
  const unsigned kCallMargin = 16;
  if (max_memory_mb == 0) return "";
  const unsigned loaded = loaded_memory_mb();
  // With 200 MiB loaded, 216 passes and 215 is refused. An unknown size (0) raises no objection.
  if (loaded == 0 || max_memory_mb >= loaded + kCallMargin) return "";
  return "--max-memory " + std::to_string(max_memory_mb) +
         " is too small to load the plug-in and its libraries, which take " +
         std::to_string(loaded) + " MiB of address space; give at least " +
         std::to_string(loaded + kCallMargin) + ", room for a call included";
}

bool load_config(const std::string& file, Json::Value* config, std::string* error) {
  struct stat st;
  // Linux lets a folder be opened for reading, and the failure would then look like bad JSON. A
  // missing file passes this test and is reported by the open below.
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "configuration " + file + " is a folder, not a JSON file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read configuration " + file + ": " + std::strerror(errno);
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;  // "{...} junk" is a mistake, not an object
  std::string reason;
  if (!Json::parseFromStream(builder, in, config, &reason)) {
    *error = "configuration " + file + " is not valid JSON: " + reason;
    return false;
  }
  // An array such as [1] parses without error, so the type needs its own check.
  if (!config->isObject()) {
    *error = "configuration " + file + " must be a JSON object";
    return false;
  }
  return true;
}

}  // namespace daxi::host
