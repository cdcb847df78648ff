/*
 * Loads a plug-in's GetMeta, turns each call into a comparable outcome, and repeats the calls from
 * several threads against outcomes the caller gathered serially beforehand. The threads share a
 * counter that hands out paths and a report guarded by a mutex; the paths and serial outcomes are
 * only read, so they need no lock.
 */
#include "parallel_calls.h"

#include <dlfcn.h>
#include <json/writer.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace daxi_threads {

GetMetaFunction load_get_meta(const std::string& plugin) {
  void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(plugin + ": " + dlerror());
  auto get_meta = reinterpret_cast<GetMetaFunction>(dlsym(handle, "GetMeta"));
  if (get_meta == nullptr) throw std::runtime_error(plugin + ": no GetMeta symbol");
  // The handle is never closed, as unloading would leave this pointer dangling.
  return get_meta;
}

bool Outcome::operator==(const Outcome& other) const {
  // Json::Value's == compares types too, and reals exactly.
  return result == other.result && exception == other.exception && attributes == other.attributes;
}

std::string Outcome::describe() const {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string text =
      "result " + std::to_string(result) + " " + Json::writeString(writer, attributes);
  if (!exception.empty()) text += " exception: " + exception;
  return text;
}

Outcome call_once(GetMetaFunction get_meta, const std::string& path) {
  // Initialised once, even when threads arrive together, and then shared as a const argument.
  static const Json::Value kConfig(Json::objectValue);
  Outcome outcome;
  try {
    outcome.result = get_meta(outcome.attributes, path, kConfig);
  } catch (const std::exception& error) {
    // An exception leaving a thread's function would end the process; kept as text, it can be
    // compared instead. The result then stays 0.
    outcome.exception = error.what();
  } catch (...) {
    outcome.exception = "(not a std::exception)";
  }
  return outcome;
}

PassReport parallel_pass(GetMetaFunction get_meta, const std::vector<std::string>& paths,
                         const std::vector<Outcome>& serial, int threads) {
  PassReport report;
  std::mutex report_mutex;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // Each index is drawn once: with 3 paths and 2 threads, 0, 1 and 2 are worked on, and the
    // draws of 3 and 4 end the loops. `serial` needs an entry for every path.
    for (size_t i = next++; i < paths.size(); i = next++) {
      Outcome outcome = call_once(get_meta, paths[i]);
      // Taken only after the call, so that calls overlap and just the comparing and counting take
      // turns.
      const std::lock_guard<std::mutex> lock(report_mutex);
      ++report.calls;
      if (outcome == serial[i]) continue;
      ++report.differing;
      if (report.first.size() < kKeptDifferences) {
        report.first.push_back({paths[i], serial[i], std::move(outcome)});
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  // The threads use this function's locals by reference, so all must end before it returns.
  for (std::thread& thread : pool) thread.join();
  return report;
}

}  // namespace daxi_threads
