// What the program itself needs of the service: its address, checked while reading the options,
// and the loading of the service's library.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>

#include "pool/plugin.h"
#include "serve/serve.h"

namespace daxi::host {
namespace {

const char kServeLibrary[] = "libdaxiserve.so";

}  // namespace

// Only literal addresses pass: inet_pton looks up no names, so "localhost" fails. The buffer has
// the 16 bytes of an IPv6 address, which also hold the 4 of an IPv4 one.
bool is_ip_address(const std::string& text, int family) {
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(family, text.c_str(), bytes) == 1;
}

// On failure only *error is written; *settings changes once both parts have passed. A bare port
// keeps the address already in *settings.
bool parse_serve_address(const std::string& text, ServeSettings* settings, std::string* error) {
  std::string address = settings->address;
  std::string port = text;
  // The last colon splits, so "[::1]:8080" gives "[::1]" and "8080", while an unbracketed "::1"
  // leaves ":" as the address and is refused.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
      if (!is_ip_address(address, AF_INET6)) address.clear();
    } else if (!is_ip_address(address, AF_INET)) {
      address.clear();
    }
  }
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  // An emptied address marks a bad one. The first-digit test refuses the sign or blanks strtol
  // would skip; a number too large for long comes back as LONG_MAX and fails the range test.
  if (address.empty() || port.empty() || port[0] < '0' || port[0] > '9' || *end != '\0' ||
      number > 65535) {
    *error =
        "--serve wants [ADDR:]PORT, ADDR an IPv4 address or an IPv6 one in brackets and "
        "PORT from 0 to 65535, not '" +
        text + "'";
    return false;
  }
  settings->address = address;
  settings->port = static_cast<int>(number);
  return true;
}

bool reachable_from_network(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
  return address != "::1";
}

std::unique_ptr<Service> open_service(const std::string& index_file,
                                      const ServeSettings& settings) {
  std::string looked;
  const std::string file = program_library(kServeLibrary, &looked);
  if (file.empty()) {
    throw ServeError(std::string("--serve: cannot load ") + kServeLibrary +
                     ": not beside the program; looked at:" + looked);
  }
  // Kept loaded: the service's threads run its code until the program ends.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) throw ServeError("--serve: cannot load " + file + ": " + dlerror());
  using OpenFunction = Service* (*)(const std::string&, const ServeSettings&);
  // The compiler cannot check this cast: OpenFunction must match the extern "C" definition in
  // serve.cpp.
  auto open = reinterpret_cast<OpenFunction>(dlsym(handle, "daxi_open_service"));
  if (open == nullptr) {
    throw ServeError("--serve: cannot load " + file + ": it has no daxi_open_service");
  }
  return std::unique_ptr<Service>(open(index_file, settings));
}

}  // namespace daxi::host
