// The search service: the index read-only over HTTP, as a JSON API and one page.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace daxi::host {

// The service cannot start; the text names the address or the index and the reason.
struct ServeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ServeSettings {
  std::string address = "127.0.0.1";  // an IP address
  int port = 0;                       // 0: one the system picks
  // Host header names accepted besides localhost and IP addresses, which no DNS rebinding
  // can give: a page of another site that names this server by its own name is refused.
  std::vector<std::string> allowed_hosts;
  // Origins whose pages may read the answers (CORS); none by default.
  std::vector<std::string> allowed_origins;
  double query_seconds = 1;  // each query's bound; 0 for none
};

// [ADDR:]PORT, with ADDR an IPv4 address or an IPv6 one in brackets; false with the reason.
bool parse_serve_address(const std::string& text, ServeSettings* settings, std::string* error);

// Whether the address takes connections from other machines (anything but loopback).
bool reachable_from_network(const std::string& address);

// Whether the text is an address of that family (AF_INET, AF_INET6).
bool is_ip_address(const std::string& text, int family);

// The service lives in a library of its own beside the plug-in, loaded only for --serve: the
// HTTP library and the TLS and compression ones it brings would otherwise load at every start.
class Service {
 public:
  virtual ~Service() = default;
  // Answers in threads of its own, which never take the stop signals, until stop().
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual int port() const = 0;
};

// Loads the service's library, opens the index read-only and binds the address; throws
// ServeError or IndexError.
std::unique_ptr<Service> open_service(const std::string& index_file, const ServeSettings& settings);

}  // namespace daxi::host
