/*
 * Splits an address into host and port by its brackets or its only colon, then checks the port
 * text; out may already hold a host when the result is false.
 */
#include "cli/host_port.h"

#include <cerrno>
#include <cstdlib>

namespace cli {

bool SplitHostPort(const std::string& arg, HostPort* out) {
  std::string rest;
  if (!arg.empty() && arg[0] == '[') {
    const std::size_t close = arg.find(']');
    if (close == std::string::npos) return false;
    out->host = arg.substr(1, close - 1);
    rest = arg.substr(close + 1);
  } else {
    const std::size_t colon = arg.rfind(':');
    // Only a single colon separates a port: "::1" has two and stays whole.
    if (colon != std::string::npos && arg.find(':') == colon) {
      out->host = arg.substr(0, colon);
      rest = arg.substr(colon);
    } else {
      out->host = arg;
    }
  }
  out->port = -1;
  if (rest.empty()) return true;
  if (rest[0] != ':' || rest.size() < 2) return false;
  char* end = nullptr;
  errno = 0;
  const long p = std::strtol(rest.c_str() + 1, &end, 10);
  if (*end != '\0' || errno != 0 || p < 0 || p > 65535) return false;
  out->port = static_cast<int>(p);
  return true;
}

} // namespace cli
