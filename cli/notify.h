// systemd's notify protocol, spoken directly: one datagram per state change
// to the AF_UNIX socket in $NOTIFY_SOCKET (a path, or "@name" in the
// abstract namespace). Without the variable every call does nothing.
#pragma once
#include <string>

namespace cli {

class ServiceNotifier {
 public:
  ServiceNotifier(); // reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool enabled() const { return fd_ >= 0; }
  // Half the watchdog's time-out in seconds, 0 when no watchdog is asked for.
  double watchdogInterval() const { return watchdogInterval_; }
  // "READY=1", "WATCHDOG=1", "STATUS=...", "STOPPING=1" (lines may be joined
  // with "\n"). false when the datagram could not be sent.
  bool Send(const std::string& state);

 private:
  int fd_ = -1;
  std::string address_;
  double watchdogInterval_ = 0;
};

} // namespace cli
