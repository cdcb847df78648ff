#include "serve/serve.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#ifdef DAXI_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include "ascii_text.h"
#include "common/stop_signals.h"
#include "index/index.h"
#include "serve/answer_cache.h"
#include "serve/api.h"
#include "serve/page.h"

namespace daxi::host {
namespace {

// Connections served at once, each by a thread of its own, and queries run at once, each on a
// reading connection of its own: a client that is slow to send its request holds a thread, not
// a reader, so that a few such clients leave the index answering the others.
const size_t kConnectionsAtOnce = 32;
const size_t kReaders = 8;
// The answers of recent searches kept for all clients: a page of 100 results is some 50 KiB.
const size_t kAnswerCacheBytes = 12 << 20;
// Connections taken in that wait for a thread; past those the listening socket's backlog holds
// the rest.
const size_t kWaitingConnections = 64;
// A client that sends nothing for this long loses its connection and its thread.
const time_t kReadSeconds = 5;
const time_t kWriteSeconds = 5;
const time_t kKeepAliveSeconds = 2;
// GET and HEAD carry no body.
const size_t kMaxBody = 1024;
// The request line and headers together; the library bounds each line but not their number.
const size_t kMaxHeaderBytes = 16 * 1024;
// Connections the system holds before they are taken in: enough for a burst of clients, where
// the library's own 5 resets most of them.
const int kListenBacklog = 256;

const char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The connections' threads share this many of the allocator's arenas. By default each thread has
// an arena of its own, which keeps what the thread freed for a while: for 32 threads that held
// some 40 MiB more than the service needs.
const unsigned kArenas = 4;

// Has the calling thread allocate from the service's arena `which` (of kArenas).
void use_serve_arena(unsigned which) {
#ifdef DAXI_JEMALLOC
  static const std::vector<unsigned> arenas = [] {
    std::vector<unsigned> made;
    for (unsigned i = 0; i < kArenas; ++i) {
      unsigned arena = 0;
      size_t size = sizeof arena;
      if (mallctl("arenas.create", &arena, &size, nullptr, 0) == 0) made.push_back(arena);
    }
    return made;
  }();
  if (arenas.empty()) return;
  unsigned arena = arenas[which % arenas.size()];
  mallctl("thread.arena", nullptr, nullptr, &arena, sizeof arena);
#else
  (void)which;
#endif
}

// Threads on the service's arenas that run tasks in the order given, with at most `most_waiting`
// waiting: past those, enqueue waits for room.
class WorkThreads {
 public:
  WorkThreads(unsigned count, size_t most_waiting) : most_waiting_(most_waiting) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] {
        use_serve_arena(i);
        work();
      });
    }
  }
  ~WorkThreads() { shutdown(); }
  void enqueue(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < most_waiting_ || closing_; });
    waiting_.push_back(std::move(task));
    queued_.notify_one();
  }
  // What was enqueued is run before the threads end.
  void shutdown() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [&] { return !waiting_.empty() || closing_; });
        if (waiting_.empty()) return;
        task = std::move(waiting_.front());
        waiting_.pop_front();
      }
      room_.notify_one();
      task();
    }
  }

  const size_t most_waiting_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable room_;
  std::deque<std::function<void()>> waiting_;
  bool closing_ = false;
};

// At most kConnectionsAtOnce connections served at once and kWaitingConnections waiting; the accept
// loop waits when those are full, so that no client can make the service hold more.
class BoundedQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override { threads_.enqueue(std::move(task)); }
  void shutdown() override { threads_.shutdown(); }

 private:
  WorkThreads threads_{kConnectionsAtOnce, kWaitingConnections};
};

// Reading connections to the index, one for each request answered at once.
class Readers {
 public:
  Readers(const std::string& file, double query_seconds)
      : file_(file), query_seconds_(query_seconds) {
    for (size_t i = 0; i < kReaders; ++i) free_.push_back(open());
  }
  template <class Work>
  auto with_reader(Work work) {
    std::unique_ptr<Index> index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      returned_.wait(lock, [&] { return !free_.empty(); });
      --waiting_;
      index = take();
    }
    const GiveBack give_back{this, &index};
    return work(*index);
  }
  // Runs `work` with a reader when one is free now and no request waits for one; false else.
  bool with_free_reader(const std::function<void(const Index&)>& work) {
    std::unique_ptr<Index> index;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // One given back is the woken waiter's, not this one's.
      if (free_.size() <= waiting_) return false;
      index = take();
    }
    const GiveBack give_back{this, &index};
    work(*index);
    return true;
  }

 private:
  std::unique_ptr<Index> open() const {
    auto index = std::make_unique<Index>(file_, Index::Mode::kRead);
    index->set_query_seconds(query_seconds_);
    return index;
  }
  std::unique_ptr<Index> take() {
    std::unique_ptr<Index> index = std::move(free_.back());
    free_.pop_back();
    // An index read as a file nothing writes, until a writer came: read as it is now.
    if (index->written_since_opened()) index = open();
    return index;
  }
  struct GiveBack {
    Readers* readers;
    std::unique_ptr<Index>* index;
    ~GiveBack() {
      const std::lock_guard<std::mutex> lock(readers->mutex_);
      readers->free_.push_back(std::move(*index));
      readers->returned_.notify_one();
    }
  };

  const std::string file_;
  const double query_seconds_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Index>> free_;
  size_t waiting_ = 0;  // requests waiting for a reader
};

// Threads that read a search's summary while the request's own thread reads its page. A summary
// and its page hold two readers, so at most half the readers' count of summaries run at once.
class SummaryThreads {
 public:
  std::future<void> start(std::function<void()> work) {
    // std::function wants a task it can copy.
    const auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> done = task->get_future();
    threads_.enqueue([task] { (*task)(); });
    return done;
  }

 private:
  WorkThreads threads_{kReaders / 2, kReaders};
};

// A Host header's name, without its port.
std::string host_name(const std::string& host) {
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// Only a name that no one else's DNS answers for: an address, localhost, or one the user gave.
bool host_allowed(const std::string& host, const ServeSettings& settings) {
  const std::string name = ascii_lower(host_name(host));
  if (name.empty()) return false;
  if (name == "localhost" || is_ip_address(name, AF_INET)) return true;
  if (name.front() == '[' && name.back() == ']' &&
      is_ip_address(name.substr(1, name.size() - 2), AF_INET6)) {
    return true;
  }
  for (const std::string& allowed : settings.allowed_hosts) {
    if (ascii_iequals(name, allowed)) return true;
  }
  return false;
}

void send(httplib::Response& response, const Answer& answer) {
  response.status = answer.status;
  response.set_content(answer.body, "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& message) {
  send(response, {status, error_json(message)});
}

struct State {
  State(const std::string& file, const ServeSettings& given)
      : settings(given), readers(file, given.query_seconds), answers(file, kAnswerCacheBytes) {}

  void route();

  ServeSettings settings;
  Readers readers;
  SummaryThreads summary_threads;
  AnswerCache answers;
  httplib::Server server;
  int listening = -1;
  std::thread listener;
  std::atomic<bool> listened = false;  // its loop has ended
  int port = 0;
};

void State::route() {
  // The library's own options share the port with any later process that asks (SO_REUSEPORT):
  // a second server on the same port must be refused, not handed half the connections.
  server.set_socket_options([this](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = socket;
  });
  server.new_task_queue = [] { return new BoundedQueue; };
  server.set_read_timeout(kReadSeconds);
  server.set_write_timeout(kWriteSeconds);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_payload_max_length(kMaxBody);
  server.set_default_headers({
      {"Content-Security-Policy", kPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
  });
  server.set_pre_routing_handler([this](const httplib::Request& request,
                                        httplib::Response& response) {
    using Handled = httplib::Server::HandlerResponse;
    // Before anything else: a page of another site that reached us through its own name.
    if (!host_allowed(request.get_header_value("Host"), settings)) {
      send_error(response, 421, "Host: not a name this server answers to");
      return Handled::Handled;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      response.set_header("Allow", "GET, HEAD");
      send_error(response, 405, "method: only GET and HEAD");
      return Handled::Handled;
    }
    size_t header_bytes = request.target.size();
    for (const auto& [name, value] : request.headers) header_bytes += name.size() + value.size();
    if (header_bytes > kMaxHeaderBytes) {
      send_error(response, 431, "headers: more than " + std::to_string(kMaxHeaderBytes) + " bytes");
      return Handled::Handled;
    }
    const std::string length = request.get_header_value("Content-Length");
    if ((!length.empty() && length != "0") || request.has_header("Transfer-Encoding")) {
      send_error(response, 413, "body: a request here has none");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  });
  server.set_post_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        const std::string origin = request.get_header_value("Origin");
        for (const std::string& allowed : settings.allowed_origins) {
          if (!origin.empty() && origin == allowed) {
            response.set_header("Access-Control-Allow-Origin", origin);
            response.set_header("Vary", "Origin");
          }
        }
      });
  // What the library refused itself: unknown paths, requests it could not read.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const char* why = "request: refused";
    if (response.status == 404) why = "path: none such here";
    if (response.status == 400) why = "request: not one HTTP reads";
    if (response.status == 413) why = "request: too large";
    if (response.status == 414) why = "request: its address is too long";
    if (response.status == 431) why = "headers: too large";
    send_error(response, response.status, why);
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string why = "the server failed";
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          why = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "daxi-extract: --serve: %s\n", why.c_str());
        send_error(response, 500, "the server failed to answer; its log says why");
      });

  const auto page = [this](const char* path, const char* content, const char* type) {
    server.Get(path, [content, type](const httplib::Request&, httplib::Response& response) {
      response.set_content(content, type);
    });
  };
  page("/", kPageHtml, "text/html; charset=utf-8");
  page("/page.css", kPageCss, "text/css; charset=utf-8");
  page("/page.js", kPageJs, "text/javascript; charset=utf-8");
  server.Get("/api/search", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string key = AnswerCache::key(request.params);
    // Before the reader's transaction, so that what it reads is of this state or a later one.
    const uint64_t generation = answers.generation();
    const AnswerCache::Found found = answers.find(key, generation);
    if (found.answer) {
      send(response, *found.answer);
      return;
    }
    // The page's summary is shared with the other pages of the same search only when both are
    // of the state of that generation: no commit seen since, once the page's transaction began.
    Parameters matching = request.params;
    matching.erase("limit");
    matching.erase("offset");
    const std::string summary_key = AnswerCache::key(matching);
    const SummaryStore summaries{[&](SearchSummary* summary) {
                                   return answers.generation() == generation &&
                                          answers.find_summary(summary_key, generation, summary);
                                 },
                                 [&](const SearchSummary& summary) {
                                   if (answers.generation() == generation) {
                                     answers.keep_summary(summary_key, generation, summary);
                                   }
                                 }};
    const Beside beside{
        [&] { return answers.generation(); },
        [&](const std::function<void(const Index&)>& work) {
          return readers.with_free_reader(work);
        },
        [&](std::function<void()> work) { return summary_threads.start(std::move(work)); }};
    Answer answer;
    try {
      answer = readers.with_reader([&](const Index& index) {
        return search_answer(index, request.params, &summaries, &beside);
      });
    } catch (...) {
      // Those waiting for this answer are told that it failed.
      if (found.answering) {
        answers.answered(key, *found.answering,
                         {500, error_json("the server failed to answer; its log says why")});
      }
      throw;
    }
    if (found.answering) answers.answered(key, *found.answering, answer);
    send(response, answer);
  });
  server.Get("/api/file", [this](const httplib::Request& request, httplib::Response& response) {
    send(response, readers.with_reader(
                       [&](const Index& index) { return file_answer(index, request.params); }));
  });
  server.Get("/api/stats", [this](const httplib::Request& request, httplib::Response& response) {
    send(response, readers.with_reader(
                       [&](const Index& index) { return stats_answer(index, request.params); }));
  });
  server.Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    // Answers only while the index can be read.
    Task task;
    readers.with_reader([&](const Index& index) { return index.find_file("", &task); });
    response.set_content("ok\n", "text/plain; charset=utf-8");
  });
}

class HttpService final : public Service {
 public:
  HttpService(const std::string& index_file, const ServeSettings& settings);
  ~HttpService() override;
  void start() override;
  void stop() override;
  int port() const override;

 private:
  std::unique_ptr<State> state_;
};

HttpService::HttpService(const std::string& index_file, const ServeSettings& settings)
    : state_(std::make_unique<State>(index_file, settings)) {
  state_->route();
  const std::string where = settings.address.find(':') == std::string::npos
                                ? settings.address + ":" + std::to_string(settings.port)
                                : "[" + settings.address + "]:" + std::to_string(settings.port);
  if (settings.port == 0) {
    state_->port = state_->server.bind_to_any_port(settings.address);
  } else if (state_->server.bind_to_port(settings.address, settings.port)) {
    state_->port = settings.port;
  }
  if (state_->port <= 0) {
    throw ServeError("--serve " + where + ": cannot listen there (" + std::strerror(errno) + ")");
  }
  // Listening again only changes the backlog.
  if (listen(state_->listening, kListenBacklog) != 0) {
    throw ServeError("--serve " + where + ": cannot listen there (" + std::strerror(errno) + ")");
  }
}

HttpService::~HttpService() { stop(); }

void HttpService::start() {
  // The threads take the signal mask of the one that makes them: the stop signals stay with
  // the rest of the program, and no accept or read here is cut by one.
  const sigset_t signals = stop_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  state_->listener = std::thread([this] {
    state_->server.listen_after_bind();
    state_->listened = true;
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The library's stop() does nothing before its loop runs: a stop that came first would leave
  // the loop running and stop() waiting for it.
  while (!state_->server.is_running() && !state_->listened) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpService::stop() {
  if (!state_->listener.joinable()) return;
  state_->server.stop();
  state_->listener.join();
}

int HttpService::port() const { return state_->port; }

}  // namespace

}  // namespace daxi::host

extern "C" __attribute__((visibility("default"))) daxi::host::Service* daxi_open_service(
    const std::string& index_file, const daxi::host::ServeSettings& settings) {
  return new daxi::host::HttpService(index_file, settings);
}
