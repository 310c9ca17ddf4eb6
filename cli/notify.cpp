/*
 * Takes the notify address and watchdog settings from the environment once, in the constructor,
 * and later sends each state text as one datagram. Send relies on the address length checked at
 * construction. Without a usable address or socket, fd_ stays negative and Send returns false
 * without trying.
 */
#include "cli/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace cli {

ServiceNotifier::ServiceNotifier() {
  const char* sock = std::getenv("NOTIFY_SOCKET");
  // Strictly shorter than sun_path, so the memcpy in Send fits and the zeroed addr keeps a closing
  // zero byte.
  if (sock && (sock[0] == '/' || sock[0] == '@') &&
      std::strlen(sock) < sizeof(sockaddr_un{}.sun_path))
    address_ = sock;
  if (!address_.empty()) fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  // WATCHDOG_PID, when set, names the process the watchdog is meant for.
  const bool forUs = !pid || std::strtoll(pid, nullptr, 10) == static_cast<long long>(getpid());
  if (usec && forUs) {
    const long long us = std::strtoll(usec, nullptr, 10);
    // Microseconds to seconds, halved: 30000000 becomes 15.
    if (us > 0) watchdogInterval_ = static_cast<double>(us) / 2e6;
  }
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

bool ServiceNotifier::Send(const std::string& state) {
  if (fd_ < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, address_.data(), address_.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0'; // the abstract namespace
  // The length covers the name alone. In the abstract namespace trailing zero bytes would count as
  // part of the name, so sizeof addr would reach another socket.
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  ssize_t r;
  do {
    r = sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
               len);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(state.size());
}

} // namespace cli
