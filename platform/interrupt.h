// The user's "stop" as one event: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break, closing the console, logoff and shutdown on Windows. A handler
// only notes it; whoever waits learns it through a waker or a descriptor, so
// a wait never has to wake up now and then to look.
#pragma once
#include <functional>

namespace plat {

// Installs the handlers, once, before any other thread starts. On POSIX the
// threads started through StartThread keep these signals blocked, so they
// reach the installing thread and cut short a blocking call there (a write
// to a full pipe, the open of a FIFO). A reader that went away ("| head") is
// a failed write, not a death (SIGPIPE is ignored).
void InstallInterruptHandlers();

// 0 until the first interrupt, then its signal number (SIGINT 2, SIGTERM 15,
// SIGHUP 1; on Windows Ctrl-C and Ctrl-Break count as 2, a closed console as
// 1, logoff and shutdown as 15).
int InterruptSignal();
inline bool Interrupted() { return InterruptSignal() != 0; }

// While it lives, wake() runs at the first interrupt, on the thread that
// learns of it (never inside a signal handler). Registered after the
// interrupt, it runs at once. When the destructor returns, wake() is not
// running and never will: a waker may capture what its owner destroys next.
class InterruptWaker {
 public:
  explicit InterruptWaker(std::function<void()> wake);
  ~InterruptWaker();
  InterruptWaker(const InterruptWaker&) = delete;
  InterruptWaker& operator=(const InterruptWaker&) = delete;

 private:
  int id_;
};

// POSIX: a descriptor that turns readable at the first interrupt and stays
// so, for a poll() beside the descriptors of one's own. -1 on Windows.
int InterruptPollFd();

// POSIX: waits, bounded, until fd can take a write (POLLOUT, or an error
// the write will report) or the user interrupted; true when it can, also
// after an interrupt. ms < 0 waits without bound.
bool WaitWritable(int fd, int ms);

// Every session has ended: a console that is being closed may take the
// process now (Windows; nothing to do on POSIX).
void InterruptsHandled();

// Runs body with the interrupt signals blocked in the calling thread, so a
// thread started inside it inherits them blocked (POSIX).
void WithInterruptsBlocked(const std::function<void()>& body);

} // namespace plat
