// A plug-in that runs every sandbox probe from inside a worker of daxi-extract: for a path
// DIR/NAME, probe P works in DIR/P (made by the test) and its outcome becomes attribute P.
#include <json/value.h>

#include <string>

#include "probes.h"

extern "C" __attribute__((visibility("default"))) int GetMeta(Json::Value& out,
                                                              const std::string& path,
                                                              const Json::Value&) {
  const std::string dir = path.substr(0, path.rfind('/'));
  for (const auto& probe : daxi::sandbox_probes::kProbes) {
    out[probe.name] = daxi::sandbox_probes::outcome(probe.run(dir + "/" + probe.name));
  }
  return 1;
}
