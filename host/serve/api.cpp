#include "serve/api.h"

#include <cstdlib>
#include <functional>
#include <set>

#include "common/json.h"
#include "output/output.h"
#include "pool/kind.h"
#include "utf8_text.h"

namespace daxi::host {
namespace {

const uint64_t kDefaultLimit = 100;
const uint64_t kMaxLimit = 1000;
const uint64_t kMaxOffset = 1000000000;

// A parameter the answer refuses, named in its error.
struct BadParameter {
  std::string message;
};

Answer error_answer(int status, const std::string& message) {
  return {status, error_json(message)};
}

// Every value valid UTF-8 without a NUL, and every name one the path knows.
void check_parameters(const Parameters& parameters, const std::set<std::string>& known) {
  for (const auto& [name, value] : parameters) {
    if (known.count(name) == 0) throw BadParameter{"unknown parameter '" + valid_utf8(name) + "'"};
    if (!is_valid_utf8(value)) throw BadParameter{name + ": not valid UTF-8"};
    if (value.find('\0') != std::string::npos) throw BadParameter{name + ": holds a NUL byte"};
  }
}

// The one value of a parameter given at most once; `fallback` when it is not given.
std::string single(const Parameters& parameters, const std::string& name,
                   const std::string& fallback = "") {
  if (parameters.count(name) > 1) throw BadParameter{name + ": given more than once"};
  const auto found = parameters.find(name);
  return found == parameters.end() ? fallback : found->second;
}

uint64_t whole_number(const Parameters& parameters, const std::string& name, uint64_t fallback,
                      uint64_t least, uint64_t most) {
  const std::string text = single(parameters, name);
  if (text.empty() && parameters.count(name) == 0) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || value < least ||
      value > most) {
    throw BadParameter{name + ": wants a whole number from " + std::to_string(least) + " to " +
                       std::to_string(most) + ", not '" + text + "'"};
  }
  return value;
}

SearchQuery search_query(const Parameters& parameters) {
  check_parameters(parameters, {"q", "kind", "where", "limit", "offset"});
  SearchQuery query;
  query.terms = single(parameters, "q");
  const std::string kinds = single(parameters, "kind");
  if (!kinds.empty() && !parse_kinds(kinds, &query.kinds)) {
    throw BadParameter{"kind: wants kinds among audio,playlist,photo,video, not '" + kinds + "'"};
  }
  const auto [first, last] = parameters.equal_range("where");
  for (auto it = first; it != last; ++it) {
    Condition condition;
    std::string error;
    if (!parse_condition(it->second, &condition, &error)) throw BadParameter{"where: " + error};
    query.conditions.push_back(condition);
  }
  query.limit = whole_number(parameters, "limit", kDefaultLimit, 1, kMaxLimit);
  query.offset = whole_number(parameters, "offset", 0, 0, kMaxOffset);
  return query;
}

// What the index refused of a query: the client's fault, or too costly to answer now.
Answer refused(const QueryRefused& e) {
  const bool costly = dynamic_cast<const QueryTooCostly*>(&e) != nullptr;
  return error_answer(costly ? 503 : 400, costly ? e.reason : "q: " + e.reason);
}

Answer answer(const std::function<Answer()>& make) {
  try {
    return make();
  } catch (const BadParameter& e) {
    return error_answer(400, e.message);
  } catch (const QueryRefused& e) {
    return refused(e);
  }
}

// A file's object as --search prints it.
std::string file_json(const Task& task) {
  static const TaskWriter writer(OutputFormat::kJsonLines);
  std::string line = writer.format(task);
  line.pop_back();  // the newline
  return line;
}

}  // namespace

std::string error_json(const std::string& message) {
  Json::Value error(Json::objectValue);
  error["error"] = message;
  return json_text(error);
}

Answer search_answer(const Index& index, const Parameters& parameters,
                     const SummaryStore* summaries, const Beside* beside) {
  return answer([&] {
    const SearchQuery query = search_query(parameters);
    std::string results;
    // Beside each result, what it holds of the row but not of the object --search prints: its
    // kind, and the table's detail (who made it, or how it was encoded).
    Json::Value kinds(Json::arrayValue);
    Json::Value details(Json::arrayValue);
    const auto read_page = [&](const Index& reader) {
      reader.search(query, [&](Task& task) {
        results += results.empty() ? "" : ",";
        results += file_json(task);
        kinds.append(task.kind);
        Json::Value attributes;
        if (!task.attributes.empty()) parse_json(task.attributes, &attributes);
        details.append(detail_text(attributes, task.kind));
      });
    };
    SearchSummary summary;
    // Each reading transaction takes its snapshot as it begins, and the watcher's generation
    // changes with every commit: when it is the same before the first transaction began and
    // after the second did, no commit fell between, so both read the same state.
    const uint64_t before = beside != nullptr ? beside->generation() : 0;
    // The page and its count from the same state of the index, beside a watch that commits.
    index.read_together([&] {
      const bool found = summaries != nullptr && summaries->find(&summary);
      bool read_beside = false;
      if (!found && beside != nullptr) {
        beside->with_free_reader([&](const Index& other) {
          other.read_together([&] {
            if (beside->generation() != before) return;
            read_beside = true;
            std::future<void> summarized = beside->start([&] { summary = other.summarize(query); });
            // Whatever the page throws, the summary's thread ends before what it uses.
            struct Wait {
              std::future<void>& future;
              ~Wait() {
                if (future.valid()) future.wait();
              }
            } wait{summarized};
            read_page(index);
            summarized.get();
          });
        });
      }
      if (!read_beside) {
        read_page(index);
        if (!found) summary = index.summarize(query);
      }
      if (!found && summaries != nullptr) summaries->keep(summary);
    });
    Json::Value facets(Json::objectValue);
    for (const auto& [name, values] : summary.facets) {
      Json::Value& list = facets[name] = Json::Value(Json::arrayValue);
      for (const FacetCount& value : values) {
        Json::Value entry(Json::objectValue);
        entry["value"] = value.value;
        entry["count"] = Json::UInt64(value.count);
        list.append(entry);
      }
    }
    // The results as --search writes them, not read and written again.
    return Answer{200, "{\"total\":" + std::to_string(summary.total) +
                           ",\"offset\":" + std::to_string(query.offset) +
                           ",\"limit\":" + std::to_string(query.limit) + ",\"results\":[" +
                           results + "],\"kinds\":" + json_text(kinds) + ",\"details\":" +
                           json_text(details) + ",\"facets\":" + json_text(facets) + "}"};
  });
}

Answer file_answer(const Index& index, const Parameters& parameters) {
  return answer([&] {
    check_parameters(parameters, {"path"});
    if (parameters.count("path") == 0) throw BadParameter{"path: missing"};
    const std::string path = single(parameters, "path");
    Task task;
    if (!index.find_file(path, &task)) return error_answer(404, "path: no such file in the index");
    return Answer{200, file_json(task)};
  });
}

Answer stats_answer(const Index& index, const Parameters& parameters) {
  return answer([&] {
    check_parameters(parameters, {});
    const IndexStats stats = index.stats();
    Json::Value out(Json::objectValue);
    out["files"] = Json::UInt64(stats.files);
    Json::Value& kinds = out["kinds"] = Json::Value(Json::objectValue);
    for (const OutcomeCount& count : stats.outcomes) {
      kinds[count.kind][count.outcome] = Json::UInt64(count.count);
    }
    out["bytes"] = Json::UInt64(stats.bytes);
    out["written_at"] = Json::Int64(stats.written_at);
    return Answer{200, json_text(out)};
  });
}

}  // namespace daxi::host
