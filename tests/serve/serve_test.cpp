// daxi-extract --serve on a real index over loopback: the API answers what --search prints,
// hostile requests are refused while other clients are answered, the bounds hold, the index is
// never written, and a watch's changes show without a restart.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "made_media.h"
#include "run_program.h"
#include "staged_program.h"
#include "test_files.h"
#include "watching.h"

namespace {

const std::string kProgram = DAXI_EXTRACT;
const std::string kPlugin = TEST_PLUGIN;
using Clock = std::chrono::steady_clock;

// A daxi-extract that serves, started in the background and stopped with SIGTERM at the end.
class Server {
 public:
  // `prefix` runs the program (as another user); `program` is the one built unless a copy.
  explicit Server(std::vector<std::string> args, const std::vector<std::string>& prefix = {},
                  const std::string& program = kProgram) {
    int err[2];
    if (pipe(err) != 0) return;
    args.insert(args.begin(), program);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    // The line that says where it answers.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (port_ == 0 && Clock::now() < deadline) {
      pollfd ready = {err_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(err_, buffer, sizeof buffer);
      if (got <= 0) break;
      stderr_.append(buffer, static_cast<size_t>(got));
      const size_t at = stderr_.find(" at http://");
      const size_t colon = at == std::string::npos ? at : stderr_.find(':', at + 11);
      const size_t slash = colon == std::string::npos ? colon : stderr_.find('/', colon);
      if (slash != std::string::npos)
        port_ = std::stoi(stderr_.substr(colon + 1, slash - colon - 1));
    }
  }
  ~Server() { stop(); }

  // The exit status after SIGTERM, and all it wrote on stderr.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    // One that does not stop in time is killed, and its status says so.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(err_, buffer, sizeof buffer)) > 0) stderr_.append(buffer, got);
    close(err_);
    status_ = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& err() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string stderr_;
};

struct Reply {
  int status = 0;  // 0 when no answer came
  std::string head;
  std::string body;
};

// Sends the bytes as they are and reads the answer until the server closes.
Reply talk(int port, const std::string& request, int timeout_seconds = 20) {
  Reply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout = {timeout_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return reply;
  }
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, got);
  close(fd);
  const size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(all.substr(9, 3));
  reply.head = all.substr(0, end);
  reply.body = all.substr(end + 4);
  return reply;
}

Reply get(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  return talk(port,
              "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

Json::Value json_of(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << errors << ": " << text;
  return value;
}

std::string percent(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  return out;
}

// A query in both forms: --search's arguments and /api/search's parameters.
struct Query {
  Query(std::string t, std::string k = "", std::vector<std::string> w = {}, int l = 0, int o = 0)
      : terms(std::move(t)), kinds(std::move(k)), wheres(std::move(w)), limit(l), offset(o) {}
  std::string terms;
  std::string kinds;
  std::vector<std::string> wheres;
  int limit = 0;  // 0: the API's default, and every line of the CLI
  int offset = 0;

  std::vector<std::string> cli_args(const std::string& db) const {
    std::vector<std::string> args = {"--index", db, "--search", terms};
    if (!kinds.empty()) args.insert(args.end(), {"--kind", kinds});
    for (const std::string& where : wheres) args.insert(args.end(), {"--where", where});
    return args;
  }
  std::string target() const {
    std::string out = "/api/search?q=" + percent(terms);
    if (!kinds.empty()) out += "&kind=" + percent(kinds);
    for (const std::string& where : wheres) out += "&where=" + percent(where);
    if (limit > 0) out += "&limit=" + std::to_string(limit);
    if (offset > 0) out += "&offset=" + std::to_string(offset);
    return out;
  }
};

// An index of one file, read by the test plug-in; "" when it could not be made.
std::string one_file_index(TempDir& dir) {
  dir.write("media/a.mp3", "x");
  const std::string db = dir.file("index.db");
  const RunResult run =
      run_program(kProgram, {"--plugin", kPlugin, "--index", db, dir.file("media")});
  return run.status == 0 ? db : "";
}

// An index of real media made by ffmpeg and exiv2, and a server on it for the whole suite.
class Serve : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path() + "/media";
    std::filesystem::create_directories(d);
    const auto tags = [](const char* title, const char* artist, const char* album,
                         const char* genre) {
      return Tags{{"title", title}, {"artist", artist}, {"album", album}, {"genre", genre}};
    };
    ASSERT_TRUE(make_search_media(d, {{"song.mp3", tags("1984", "Björk", "Debutx", "Jazzx")},
                                      {"other.mp3", tags("Hyperballad", "Björk", "Postx", "Popx")},
                                      {"army.mp3", tags("Army of Me", "Björk", "Postx", "Popx")},
                                      {"quote.mp3", tags("x' OR '1'='1", "Nobody", "x", "x")}}));
    dir_->write("media/notes.txt", "text");
    db_ = new std::string(dir_->path() + "/index.db");
    const RunResult run = run_program(kProgram, {"--index", *db_, d});
    ASSERT_EQ(run.status, 1) << run.err;  // broken.mp3
    before_ = new std::string(read_file(*db_));
    server_ = new Server({"--index", *db_, "--serve", "127.0.0.1:0"});
    ASSERT_NE(server_->port(), 0) << server_->err();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->stop(), 0) << server_->err();
    // Read-only: the database is the same, byte for byte.
    EXPECT_TRUE(read_file(*db_) == *before_);
    delete server_;
    delete before_;
    delete db_;
    delete dir_;
  }
  static int port() { return server_->port(); }

  static TempDir* dir_;
  static std::string* db_;
  static std::string* before_;
  static Server* server_;
};

TempDir* Serve::dir_ = nullptr;
std::string* Serve::db_ = nullptr;
std::string* Serve::before_ = nullptr;
Server* Serve::server_ = nullptr;

TEST_F(Serve, SearchAnswersWhatTheCommandLinePrints) {
  const Query queries[] = {
      {"björk"},
      {"bjork"},
      {"hyper*"},
      {"bj*"},
      {"title:1984"},
      {"björk NOT jazzx"},
      {"", "photo"},
      {"", "audio,video"},
      {"canon", "", {"ISOSpeed>=800"}},
      {"", "", {"AcquisitionModel=Canon EOS 5D", "ContentCreationDate>=1609459200"}},
      {"", "", {"Title=x' OR '1'='1"}},
      {"", "", {"reason!=unsupported"}},
      {"", "", {"DurationSecond>3600"}},
      {"", "", {}, 3, 0},  // pages: the first, one in the middle, the last and one past it
      {"", "", {}, 3, 3},
      {"", "", {}, 3, 9},
      {"", "", {}, 3, 40},
      {"björk", "", {}, 1, 1},
      {"bj* OR canon", "", {}, 2, 0},  // pages of terms alone, ranked by the full-text index
      {"bj* OR canon", "", {}, 2, 2},
      {"bj* OR canon", "", {}, 2, 3},
      {"nothingmatches"},
  };
  for (const Query& query : queries) {
    const RunResult cli = run_program(kProgram, query.cli_args(*db_));
    ASSERT_EQ(cli.status, 0) << query.target() << cli.err;
    const std::vector<Json::Value> lines = parse_lines(cli.out);
    const Reply reply = get(port(), query.target());
    ASSERT_EQ(reply.status, 200) << query.target() << reply.body;
    EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos);
    const Json::Value answer = json_of(reply.body);
    EXPECT_EQ(answer["total"].asUInt64(), lines.size()) << query.target();
    const size_t limit = query.limit > 0 ? query.limit : 100;
    std::vector<Json::Value> page;
    for (size_t i = query.offset; i < lines.size() && page.size() < limit; ++i)
      page.push_back(lines[i]);
    ASSERT_EQ(answer["results"].size(), page.size()) << query.target();
    ASSERT_EQ(answer["kinds"].size(), page.size()) << query.target();
    ASSERT_EQ(answer["details"].size(), page.size()) << query.target();
    for (unsigned i = 0; i < page.size(); ++i) {
      EXPECT_EQ(answer["results"][i], page[i]) << query.target();
    }
  }
}

TEST_F(Serve, FacetsCountTheMatches) {
  const Json::Value all = json_of(get(port(), "/api/search?q=").body);
  const auto facet = [&](const Json::Value& answer, const char* name) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const Json::Value& v : answer["facets"][name])
      out.emplace_back(v["value"].asString(), v["count"].asUInt64());
    return out;
  };
  using Counts = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(facet(all, "kind"), (Counts{{"audio", 5}, {"photo", 3}, {"other", 1}, {"video", 1}}));
  EXPECT_EQ(facet(all, "model"), (Counts{{"Canon EOS 5D", 2}, {"X-T3", 1}}));
  EXPECT_EQ(facet(all, "year"), (Counts{{"2021", 2}, {"2019", 1}}));
  EXPECT_EQ(facet(all, "album"), (Counts{{"Postx", 2}, {"Debutx", 1}, {"x", 1}}));
  EXPECT_EQ(facet(all, "genre"), (Counts{{"Popx", 2}, {"Jazzx", 1}, {"x", 1}}));
  EXPECT_EQ(facet(all, "artist").size(), 2u);
  // Of the matches only.
  const Json::Value post = json_of(get(port(), "/api/search?q=album:postx").body);
  EXPECT_EQ(facet(post, "kind"), (Counts{{"audio", 2}}));
  EXPECT_EQ(facet(post, "album"), (Counts{{"Postx", 2}}));
  EXPECT_EQ(facet(post, "model"), Counts{});
  // Beside each result, the table's detail: the camera of a photo, the artist of a song.
  const Json::Value photos =
      json_of(get(port(), "/api/search?q=&kind=photo,audio&limit=1000").body);
  std::multiset<std::string> details;
  for (const Json::Value& detail : photos["details"]) details.insert(detail.asString());
  EXPECT_EQ(details.count("Canon EOS 5D"), 2u);
  EXPECT_EQ(details.count("Björk"), 3u);
}

TEST_F(Serve, FileStatsAndHealth) {
  const std::string song = dir_->path() + "/media/song.mp3";
  const Reply file = get(port(), "/api/file?path=" + percent(song));
  ASSERT_EQ(file.status, 200) << file.body;
  const RunResult cli = run_program(kProgram, {"--index", *db_, "--search", "title:1984"});
  EXPECT_EQ(json_of(file.body), parse_lines(cli.out).at(0));
  EXPECT_EQ(get(port(), "/api/file?path=" + percent(song + "x")).status, 404);
  EXPECT_EQ(get(port(), "/api/file").status, 400);

  const Json::Value stats = json_of(get(port(), "/api/stats").body);
  EXPECT_EQ(stats["files"].asUInt64(), 10u);
  EXPECT_EQ(stats["kinds"]["audio"]["ok"].asUInt64(), 4u);
  EXPECT_EQ(stats["kinds"]["audio"]["corrupt"].asUInt64(), 1u);
  EXPECT_EQ(stats["kinds"]["photo"]["ok"].asUInt64(), 3u);
  EXPECT_EQ(stats["kinds"]["other"]["unsupported"].asUInt64(), 1u);
  EXPECT_GE(stats["bytes"].asUInt64(), std::filesystem::file_size(*db_));
  EXPECT_GT(stats["written_at"].asInt64(), 1600000000);
  const Reply health = get(port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
}

TEST_F(Serve, PageAndHeaders) {
  for (const auto& [target, type] :
       {std::pair{"/", "text/html"}, {"/page.js", "text/javascript"}, {"/page.css", "text/css"}}) {
    const Reply reply = get(port(), target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_NE(reply.head.find(std::string("Content-Type: ") + type), std::string::npos) << target;
  }
  // On every answer, refusals included.
  for (const char* target : {"/", "/api/search?q=", "/api/search?limit=x", "/nowhere"}) {
    const Reply reply = get(port(), target);
    EXPECT_NE(reply.head.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
              std::string::npos)
        << target;
    EXPECT_NE(reply.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << target;
    EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos) << target;
  }
  const Reply head =
      talk(port(), "HEAD /api/stats HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// Each refused with its status and a JSON error naming what is wrong, and the server answers the
// next client.
TEST_F(Serve, HostileRequestsAreRefused) {
  const std::string long_target = "/api/search?q=" + std::string(20000, 'a');
  const std::string many_headers = [] {
    std::string out;
    for (int i = 0; i < 2000; ++i)
      out += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'x') + "\r\n";
    return out;
  }();
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* error;  // a part of the JSON error, or "" when the answer need not be JSON
  };
  const auto request = [](const std::string& line,
                          const std::string& headers = "Host: 127.0.0.1\r\n") {
    return line + "\r\n" + headers + "Connection: close\r\n\r\n";
  };
  const Case cases[] = {
      {"bad UTF-8", request("GET /api/search?q=%FF%FE HTTP/1.1"), 400, "q: not valid UTF-8"},
      {"NUL", request("GET /api/search?q=a%00b HTTP/1.1"), 400, "q: holds a NUL byte"},
      {"NUL in where", request("GET /api/search?where=Title%3Da%00 HTTP/1.1"), 400, "where: holds"},
      {"unknown parameter", request("GET /api/search?colour=red HTTP/1.1"), 400, "colour"},
      {"a parameter of stats", request("GET /api/stats?colour=red HTTP/1.1"), 400, "colour"},
      {"path twice", request("GET /api/file?path=a&path=b HTTP/1.1"), 400, "path: given more"},
      {"bad where", request("GET /api/search?where=Colour%3Dred HTTP/1.1"), 400, "where: "},
      {"not a number", request("GET /api/search?where=DurationSecond%3Eabc HTTP/1.1"), 400,
       "DurationSecond is a number"},
      {"bad kind", request("GET /api/search?kind=movies HTTP/1.1"), 400, "kind: "},
      {"limit too large", request("GET /api/search?limit=1001 HTTP/1.1"), 400, "limit: "},
      {"negative offset", request("GET /api/search?offset=-1 HTTP/1.1"), 400, "offset: "},
      {"q twice", request("GET /api/search?q=a&q=b HTTP/1.1"), 400, "q: given more than once"},
      {"FTS5 syntax", request("GET /api/search?q=%22open HTTP/1.1"), 400, "q: cannot search"},
      {"wrong Host", request("GET /api/stats HTTP/1.1", "Host: evil.example:8517\r\n"), 421,
       "Host"},
      {"rebinding name", request("GET / HTTP/1.1", "Host: 127.0.0.1.evil.example\r\n"), 421,
       "Host"},
      {"no Host", request("GET /api/stats HTTP/1.1", ""), 421, "Host"},
      {"POST", request("POST /api/search HTTP/1.1", "Host: localhost\r\nContent-Length: 0\r\n"),
       405, "only GET and HEAD"},
      {"PUT", request("PUT /api/search HTTP/1.1"), 405, "only GET and HEAD"},
      {"DELETE", request("DELETE / HTTP/1.1"), 405, "only GET and HEAD"},
      {"OPTIONS",
       request("OPTIONS /api/search HTTP/1.1",
               "Host: localhost\r\nOrigin: http://evil.example\r\n"),
       405, "only GET and HEAD"},
      {"a body",
       request("GET /api/search HTTP/1.1", "Host: localhost\r\nContent-Length: 5\r\n") + "hello",
       413, "body"},
      {"malformed", "GARBAGE\r\n\r\n", 400, ""},
      {"oversized address", request("GET " + long_target + " HTTP/1.1"), 414, ""},
      {"oversized headers", request("GET / HTTP/1.1", "Host: localhost\r\n" + many_headers), 431,
       "headers: more than"},
      {"unknown path", request("GET /etc/passwd HTTP/1.1"), 404, "path"},
      {"dot segments", request("GET /../../etc/passwd HTTP/1.1"), 404, "path"},
      {"dot segments encoded", request("GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1"), 404, "path"},
  };
  for (const Case& c : cases) {
    const Reply reply = talk(port(), c.request);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.head << reply.body;
    if (*c.error != '\0') {
      EXPECT_NE(json_of(reply.body)["error"].asString().find(c.error), std::string::npos)
          << c.what << ": " << reply.body;
    }
    ASSERT_EQ(get(port(), "/healthz").status, 200) << "after " << c.what;
  }
  // The names that no rebinding can give are accepted.
  for (const char* host : {"localhost", "LOCALHOST:8517", "127.0.0.1", "[::1]:1", "192.168.1.20"}) {
    EXPECT_EQ(get(port(), "/healthz", host).status, 200) << host;
  }
}

// 200 clients that connect at once and send their request slowly: the server holds at most a
// bounded number of them (threads and descriptors), answers every one in time, and answers a
// client that comes meanwhile.
TEST_F(Serve, ManyClientsAtOnceAreBounded) {
  const int kClients = 200;
  std::atomic<int> answered = 0;
  std::atomic<bool> done = false;
  size_t most_threads = 0;
  size_t most_descriptors = 0;
  std::thread watcher([&] {
    while (!done) {
      size_t threads = 0;
      std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) threads = std::stoul(line.substr(8));
      }
      size_t descriptors = 0;
      std::error_code ignored;
      for (auto it = std::filesystem::directory_iterator(
               "/proc/" + std::to_string(server_->pid()) + "/fd", ignored);
           it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++descriptors;
      }
      most_threads = std::max(most_threads, threads);
      most_descriptors = std::max(most_descriptors, descriptors);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port()));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      timeval timeout = {60, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET /api/search?q=bj* HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        (void)!send(fd, request.data(), 10, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!send(fd, request.data() + 10, request.size() - 10, MSG_NOSIGNAL);
        char buffer[16];
        if (recv(fd, buffer, sizeof buffer, MSG_WAITALL) == sizeof buffer &&
            std::string(buffer, 12) == "HTTP/1.1 200") {
          ++answered;
        }
      }
      close(fd);
    });
  }
  // A client that comes meanwhile is answered too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Reply meanwhile = get(port(), "/healthz");
  for (std::thread& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  watcher.join();
  EXPECT_EQ(meanwhile.status, 200);
  EXPECT_EQ(answered, kClients);
  EXPECT_LT(seconds, 60);
  // The main thread, the listener, the 32 connections' threads and the 4 that read summaries
  // beside pages; the connections served and waiting (64), the index's files and the standard
  // ones: bounded, below the clients' count.
  EXPECT_LE(most_threads, 40u);
  EXPECT_LT(most_descriptors, 140u);
  EXPECT_GT(most_descriptors, 0u);
}

// Clients that send their request a header at a time, more of them than there are readers of the
// index: another client's search is answered meanwhile, without waiting for them.
TEST_F(Serve, SlowClientsLeaveTheOthersAnswered) {
  std::vector<int> slow;
  for (int i = 0; i < 12; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string start = "GET /api/search?q=bj* HTTP/1.1\r\nHost: localhost\r\n";
    ASSERT_GT(send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (const int fd : slow) (void)!send(fd, "X-A: b\r\n", 8, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  const Reply reply = get(port(), "/api/search?q=bj*");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  trickle.join();
  for (const int fd : slow) close(fd);
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(seconds, 3) << "answered only after the slow clients";
}

// An index large enough that a scan takes longer than a tiny bound, searched from both sides.
TEST(ServeBounds, QueryPastItsBoundIsStopped) {
  TempDir dir;
  const std::string db = one_file_index(dir);
  ASSERT_FALSE(db.empty());
  // Rows written straight into the files table: the search reads them as any other.
  ASSERT_TRUE(shell("sqlite3 '" + db +
                    "' \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "300000) INSERT INTO files (path, path_text, device, inode, size, mtime_ns, "
                    "ctime_ns, kind, result, attributes, producer, indexed_at) SELECT '/x/' || i, "
                    "'/x/' || i, 0, i, 1, 0, 0, 'audio', 1, json_object('DAXIMDTitle', 'song ' || "
                    "i), (SELECT producer FROM files LIMIT 1), 0 FROM n\""));
  const std::string slow = "Title~nothing like it";
  const std::string many_terms = [] {
    std::string out = "a";
    for (int i = 0; i < 100; ++i) out += " OR a";
    return out;
  }();

  const RunResult cli = run_program(
      kProgram, {"--index", db, "--search", "", "--where", slow, "--query-timeout", "0.01"});
  EXPECT_EQ(cli.status, 2);
  EXPECT_NE(cli.err.find("took longer than its bound of 0.01 s"), std::string::npos) << cli.err;
  EXPECT_NE(cli.err.find("too costly"), std::string::npos) << cli.err;
  const RunResult terms = run_program(kProgram, {"--index", db, "--search", many_terms});
  EXPECT_EQ(terms.status, 2);
  EXPECT_NE(terms.err.find("201 terms, more than the 64"), std::string::npos) << terms.err;
  // Without the bound, it ends with nothing found.
  const RunResult unbounded = run_program(
      kProgram, {"--index", db, "--search", "", "--where", slow, "--query-timeout", "0"});
  EXPECT_EQ(unbounded.status, 0) << unbounded.err;
  EXPECT_EQ(unbounded.out, "");

  Server server({"--index", db, "--serve", "0", "--query-timeout", "0.01"});
  ASSERT_NE(server.port(), 0) << server.err();
  for (const std::string& target :
       {"/api/search?q=&where=" + percent(slow), "/api/search?q=" + percent(many_terms)}) {
    const Reply reply = get(server.port(), target);
    EXPECT_EQ(reply.status, 503) << target;
    EXPECT_NE(json_of(reply.body)["error"].asString().find("too costly"), std::string::npos)
        << reply.body;
  }
  // Asked by many at once: each is refused, those that waited for another's try too, and none
  // is left waiting.
  std::vector<int> statuses(40);
  std::vector<std::thread> clients;
  for (int& status : statuses) {
    clients.emplace_back(
        [&] { status = get(server.port(), "/api/search?q=&where=" + percent(slow)).status; });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), 40);
  // A search that matches little is answered within the same bound.
  EXPECT_EQ(get(server.port(), "/api/search?q=nothinglikeit").status, 200);
  EXPECT_EQ(server.stop(), 0) << server.err();
}

// Beside a watch writing the same index, and as part of the watch run: its changes show at once.
TEST(ServeBounds, WatchChangesShowWithoutARestart) {
  TempDir dir;
  dir.write("media/first.mp3", "x");
  const std::string db = dir.file("index.db");
  Server watch({"--plugin", kPlugin, "--index", db, "--watch", "--settle", "0.1", "--serve", "0",
                dir.file("media")});
  ASSERT_NE(watch.port(), 0) << watch.err();
  const auto found = [&](int port, const std::string& terms, uint64_t total = 1) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      const Reply reply = get(port, "/api/search?q=" + terms);
      if (reply.status == 200 && json_of(reply.body)["total"].asUInt64() == total) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  EXPECT_TRUE(found(watch.port(), "first"));
  Server beside({"--index", db, "--serve", "0"});
  ASSERT_NE(beside.port(), 0) << beside.err();
  // Asked before the change too, so that an answer kept from then would show.
  for (const int port : {watch.port(), beside.port()}) {
    EXPECT_TRUE(found(port, "", 1));
    EXPECT_TRUE(found(port, "second", 0));
  }
  dir.write("media/second.mp3", "x");
  for (const int port : {watch.port(), beside.port()}) {
    EXPECT_TRUE(found(port, "second"));
    EXPECT_TRUE(found(port, "", 2));
  }
  EXPECT_EQ(beside.stop(), 0) << beside.err();
  EXPECT_EQ(watch.stop(), 0) << watch.err();
}

// The watch forks its workers from a process with none of the service's threads (only its own
// and the index's writer), so that no lock a service thread held at a fork is held for ever in a
// worker; the service, in a process of its own, ends with the watch however the watch ends.
TEST(ServeBounds, BesideAWatchTheServiceHasAProcessOfItsOwn) {
  TempDir dir;
  const std::string db = one_file_index(dir);
  ASSERT_FALSE(db.empty());
  Server watch({"--plugin", kPlugin, "--index", db, "--watch", "--settle", "0", "--serve", "0",
                dir.file("media")});
  ASSERT_NE(watch.port(), 0) << watch.err();
  for (int i = 0; i < 50; ++i) dir.write("media/more" + std::to_string(i) + ".mp3", "x");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get(watch.port(), "/api/search?q=").status, 200);
  const std::string tasks = "/proc/" + std::to_string(watch.pid()) + "/task";
  const auto threads = std::distance(std::filesystem::directory_iterator(tasks),
                                     std::filesystem::directory_iterator());
  EXPECT_LE(threads, 2);
  kill(watch.pid(), SIGKILL);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (get(watch.port(), "/healthz").status != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(get(watch.port(), "/healthz").status, 0);
}

// Answers are kept for all clients until the index changes: once another process's commit has
// returned, the very next answer, on any connection, is of the index it left.
TEST(ServeBounds, KeptAnswersEndWithACommitByAnotherProcess) {
  TempDir dir;
  dir.write("media/first.mp3", "x");
  const std::string db = dir.file("index.db");
  const std::vector<std::string> index = {"--quiet", "--plugin", kPlugin,
                                          "--index", db,         dir.file("media")};
  ASSERT_EQ(run_program(kProgram, index).status, 0);
  Server server({"--index", db, "--serve", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const auto total = [&](const std::string& target) {
    const Reply reply = get(server.port(), target);
    EXPECT_EQ(reply.status, 200) << target << reply.body;
    return json_of(reply.body)["total"].asUInt64();
  };
  for (int round = 1; round <= 3; ++round) {
    // Each asked a few times, so that it is answered from what was kept.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(total("/api/search?q="), static_cast<uint64_t>(round)) << round;
      EXPECT_EQ(total("/api/search?q=added" + std::to_string(round)), 0u) << round;
    }
    dir.write("media/added" + std::to_string(round) + ".mp3", "x");
    ASSERT_EQ(run_program(kProgram, index).status, 0);
    const RunResult cli = run_program(kProgram, {"--index", db, "--search", ""});
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(parse_lines(cli.out).size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(total("/api/search?q="), static_cast<uint64_t>(round + 1)) << round;
    EXPECT_EQ(total("/api/search?q=added" + std::to_string(round)), 1u) << round;
  }
  EXPECT_EQ(server.stop(), 0) << server.err();
}

// A service that cannot write the index's folder reads an index with no writer's log as a file
// nothing writes; a writer that comes later (a run that ends, then a watch) still shows in its
// answers, kept ones included.
TEST(ServeBounds, AnIndexReadAsItIsShowsTheWritersThatCameLater) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to serve as nobody an index root writes";
  TempDir dir;
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
  const StagedProgram staged(kProgram);
  const std::string unreachable = staged.unreachable_by("65534", dir.path());
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  dir.write("media/first.mp3", "x");
  const std::string db = dir.file("index.db");
  const std::vector<std::string> index = {"--quiet", "--plugin", kPlugin,
                                          "--index", db,         dir.file("media")};
  ASSERT_EQ(run_program(kProgram, index).status, 0);
  std::filesystem::permissions(db, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  ASSERT_FALSE(std::filesystem::exists(db + "-wal"));
  Server server({"--index", db, "--serve", "0"}, StagedProgram::as_user("65534"), staged.program());
  ASSERT_NE(server.port(), 0) << server.err();
  const auto total = [&](const std::string& terms) {
    const Reply reply = get(server.port(), "/api/search?q=" + terms);
    EXPECT_EQ(reply.status, 200) << terms << reply.body;
    return json_of(reply.body)["total"].asUInt64();
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(total(""), 1u);
    EXPECT_EQ(total("added"), 0u);
  }
  dir.write("media/added.mp3", "x");
  ASSERT_EQ(run_program(kProgram, index).status, 0);
  EXPECT_EQ(total(""), 2u);
  EXPECT_EQ(total("added"), 1u);

  Watching watch(kProgram, kPlugin, dir, {"--settle", "0.1", dir.file("media")}, {}, db);
  ASSERT_TRUE(eventually([&] { return watch.ready(); })) << watch.err();
  EXPECT_EQ(total("watched"), 0u);
  dir.write("media/watched.mp3", "x");
  EXPECT_TRUE(eventually([&] { return total("watched") == 1; })) << server.err();
  EXPECT_EQ(total(""), 3u);
  EXPECT_EQ(watch.stop(), 0) << watch.err();
  EXPECT_EQ(server.stop(), 0) << server.err();
}

// An answer whose page holds every match: as many results as its count says, and as many as its
// facet of kinds counts.
bool whole_and_counted(const Json::Value& answer) {
  const uint64_t total = answer["total"].asUInt64();
  uint64_t kinds = 0;
  for (const Json::Value& kind : answer["facets"]["kind"]) kinds += kind["count"].asUInt64();
  return answer["results"].size() == total && kinds == total;
}

// While a watch commits file after file, each answer's page and count are of one state of the
// index: every match on the page, never more or fewer than the count says.
TEST(ServeBounds, PageAndCountAgreeWhileTheWatchWrites) {
  TempDir dir;
  const std::string db = one_file_index(dir);
  ASSERT_FALSE(db.empty());
  Server watch({"--plugin", kPlugin, "--index", db, "--watch", "--settle", "0", "--serve", "0",
                dir.file("media")});
  ASSERT_NE(watch.port(), 0) << watch.err();
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 400 && !done; ++i) {
      dir.write("media/new" + std::to_string(i) + ".mp3", "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Clients at once, asking two pages of the same search (each holding every match), whose
  // count and facets the service may share between them.
  std::atomic<int> disagreed = 0;
  std::atomic<int> refused = 0;
  std::atomic<uint64_t> last_total = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::vector<std::thread> clients;
  for (int c = 0; c < 12; ++c) {
    clients.emplace_back([&, c] {
      for (int i = c; last_total < 401 && Clock::now() < deadline; ++i) {
        const Reply reply =
            get(watch.port(), "/api/search?q=&limit=" + std::string(i % 2 ? "1000" : "999"));
        if (reply.status != 200) {
          ++refused;
          continue;
        }
        const Json::Value answer = json_of(reply.body);
        const uint64_t total = answer["total"].asUInt64();
        if (!whole_and_counted(answer)) ++disagreed;
        uint64_t seen = last_total;
        while (total > seen && !last_total.compare_exchange_weak(seen, total)) {
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  writer.join();
  EXPECT_EQ(last_total, 401u);
  EXPECT_EQ(disagreed, 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(watch.stop(), 0) << watch.err();
}

// Beside another connection that commits row after row as fast as it can, each answer's page and
// count are of one state, whether its count and facets were read on a second connection at once
// or after the page on the same one.
TEST(ServeBounds, PageAndCountAgreeBesideQuickCommits) {
  TempDir dir;
  const std::string db = one_file_index(dir);
  ASSERT_FALSE(db.empty());
  // Rows added one commit at a time, then taken away likewise: each commit changes the count.
  const int kRows = 300;
  std::string script = ".timeout 5000\nPRAGMA synchronous = OFF;\n";
  for (int i = 0; i < kRows; ++i) {
    script +=
        "INSERT INTO files (path, path_text, device, inode, size, mtime_ns, ctime_ns, kind, "
        "result, attributes, producer, indexed_at) SELECT '/x/" +
        std::to_string(i) + "', '/x/" + std::to_string(i) + "', 0, " + std::to_string(i) +
        ", 1, 0, 0, 'audio', 1, '{}', producer, 0 FROM files LIMIT 1;\n";
  }
  for (int i = 0; i < kRows; ++i) {
    script += "DELETE FROM files WHERE path = '/x/" + std::to_string(i) + "';\n";
  }
  dir.write("commits.sql", script);
  Server server({"--index", db, "--serve", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const int kAnswers = 300;
  std::atomic<int> answers = 0;
  std::atomic<bool> written = false;
  std::thread writer([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (answers < kAnswers && Clock::now() < deadline) {
      if (!shell("sqlite3 '" + db + "' < '" + dir.file("commits.sql") + "'")) {
        ADD_FAILURE() << "sqlite3 could not write the index";
        break;
      }
    }
    written = true;
  });
  // Fewer clients than readers, so that a second reader is often free.
  std::atomic<int> disagreed = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&, c] {
      for (int i = c; !written; ++i) {
        const Reply reply = get(
            server.port(), "/api/search?q=&limit=1000" + std::string(i % 2 ? "&kind=audio" : ""));
        if (reply.status != 200) {
          ADD_FAILURE() << reply.status << " " << reply.body;
          return;
        }
        if (!whole_and_counted(json_of(reply.body))) ++disagreed;
        ++answers;
      }
    });
  }
  writer.join();
  for (std::thread& client : clients) client.join();
  EXPECT_GE(answers, kAnswers);
  EXPECT_EQ(disagreed, 0) << "of " << answers;
  EXPECT_EQ(json_of(get(server.port(), "/api/search?q=").body)["total"].asUInt64(), 1u);
  EXPECT_EQ(server.stop(), 0) << server.err();
}

TEST(ServeOptions, AddressesAndRefusals) {
  TempDir dir;
  const std::string db = one_file_index(dir);
  ASSERT_FALSE(db.empty());
  {
    Server loopback({"--index", db, "--serve", "127.0.0.1:0"});
    ASSERT_NE(loopback.port(), 0) << loopback.err();
    EXPECT_EQ(loopback.err().find("reachable from the network"), std::string::npos);
  }
  {
    Server everywhere({"--index", db, "--serve", "0.0.0.0:0"});
    ASSERT_NE(everywhere.port(), 0) << everywhere.err();
    everywhere.stop();
    EXPECT_NE(everywhere.err().find("warning: --serve http://0.0.0.0:"), std::string::npos);
    EXPECT_NE(everywhere.err().find("reachable from the network"), std::string::npos);
  }
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--serve", "8517"}, "--serve needs --index FILE"},
      {{"--index", db, "--serve", "localhost:8517"}, "--serve wants [ADDR:]PORT"},
      {{"--index", db, "--serve", "65536"}, "--serve wants [ADDR:]PORT"},
      {{"--index", db, "--serve", "::1:80"}, "--serve wants [ADDR:]PORT"},
      {{"--index", db, "--serve", "0", dir.file("media")}, "--serve takes no PATH"},
      {{"--index", db, "--serve", "0", "--search", ""}, "give one"},
      {{"--index", db, "--allow-host", "nas.local"},
       "--allow-host and --allow-origin go with --serve"},
      {{"--index", db, "--serve", "0", "--allow-origin", "nas"}, "--allow-origin wants an origin"},
      {{"--index", db, "--serve", "0", "--query-timeout", "-1"}, "--query-timeout wants seconds"},
      {{"--index", dir.file("none.db"), "--serve", "0"}, "no index there"},
  };
  for (const Case& c : cases) {
    const RunResult run = run_program(kProgram, c.args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(c.args);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // SIGTERM as soon as it says it answers: it stops, with status 0.
  for (int i = 0; i < 20; ++i) {
    Server brief({"--index", db, "--serve", "0"});
    ASSERT_NE(brief.port(), 0) << brief.err();
    ASSERT_EQ(brief.stop(), 0) << "start " << i << ": " << brief.err();
  }
  // A port already taken.
  Server first({"--index", db, "--serve", "0"});
  ASSERT_NE(first.port(), 0);
  const RunResult taken =
      run_program(kProgram, {"--index", db, "--serve", std::to_string(first.port())});
  EXPECT_EQ(taken.status, 2);
  EXPECT_NE(taken.err.find("cannot listen there"), std::string::npos) << taken.err;
  // Names and origins the user allowed.
  Server allowing({"--index", db, "--serve", "0", "--allow-host", "nas.local", "--allow-origin",
                   "https://media.example"});
  EXPECT_EQ(get(allowing.port(), "/healthz", "NAS.local:99").status, 200);
  EXPECT_EQ(get(allowing.port(), "/healthz", "other.local").status, 421);
  const Reply cors = talk(allowing.port(),
                          "GET /api/stats HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                          "https://media.example\r\nConnection: close\r\n\r\n");
  EXPECT_NE(cors.head.find("Access-Control-Allow-Origin: https://media.example"), std::string::npos)
      << cors.head;
  const Reply other = talk(allowing.port(),
                           "GET /api/stats HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                           "https://evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(other.head.find("Access-Control-Allow-Origin"), std::string::npos) << other.head;
}

}  // namespace

// The service's library, and the HTTP, TLS and compression libraries it links, load only for
// --serve; without a loadable one --serve says which file and why.
TEST(ServeOptions, ServiceLibraryLoadsOnlyForServe) {
  TempDir dir;
  const std::string db = one_file_index(dir);
  ASSERT_FALSE(db.empty());
  const RunResult plain = run_program(
      "/usr/bin/env", {"LD_DEBUG=files", kProgram, "--plugin", kPlugin, dir.file("media/a.mp3")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_NE(plain.err.find("libjsoncpp"), std::string::npos) << "LD_DEBUG named no library";
  for (const char* library : {"libdaxiserve", "httplib", "libssl", "libcrypto", "brotli"}) {
    EXPECT_EQ(plain.err.find(library), std::string::npos) << library << " loaded without --serve";
  }

  const StagedProgram staged(kProgram);
  const std::string library = std::filesystem::path(staged.program()).parent_path().parent_path() /
                              "lib" / "daxi" / "libdaxiserve.so";
  ASSERT_TRUE(std::filesystem::is_regular_file(library));
  std::ofstream(library, std::ios::trunc) << "not a library\n";
  RunResult run = run_program(staged.program(), {"--index", db, "--serve", "0"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--serve: cannot load "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("libdaxiserve.so: "), std::string::npos) << run.err;
  std::filesystem::remove(library);
  run = run_program(staged.program(), {"--index", db, "--serve", "0"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--serve: cannot load libdaxiserve.so: not beside the program"),
            std::string::npos)
      << run.err;
}
