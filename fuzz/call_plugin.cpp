// Loads the plug-in as the host does and calls GetMeta once per path read from standard input,
// one a line, in this one thread: the plainest process for valgrind to watch. Prints a tally of
// results; an exception that leaves GetMeta is counted, as the host would report it.
//
//   call_plugin PLUGIN.so < paths
#include <dlfcn.h>
#include <json/value.h>

#include <cstdio>
#include <iostream>
#include <string>

using GetMetaFn = int (*)(Json::Value&, const std::string&, const Json::Value&);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PLUGIN.so < paths\n", argv[0]);
    return 2;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 2;
  }
  auto get_meta = reinterpret_cast<GetMetaFn>(dlsym(plugin, "GetMeta"));
  if (get_meta == nullptr) {
    std::fprintf(stderr, "%s: no GetMeta\n", argv[1]);
    return 2;
  }
  const Json::Value config(Json::objectValue);
  long calls = 0, succeeded = 0, failed = 0, threw = 0, attributes = 0;
  for (std::string path; std::getline(std::cin, path);) {
    Json::Value out;
    ++calls;
    try {
      if (get_meta(out, path, config) == 1) {
        ++succeeded;
      } else {
        ++failed;
      }
    } catch (...) {
      ++threw;
    }
    attributes += out.size();
  }
  std::printf("calls %ld: result 1 %ld, result 0 %ld, exception %ld; %ld attributes\n", calls,
              succeeded, failed, threw, attributes);
  // Unloading the plug-in is part of what is checked: its keys and pattern table are freed here.
  return dlclose(plugin) == 0 ? 0 : 2;
}
