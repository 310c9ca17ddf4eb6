// Signals as an event: the handler notes the signal and writes one byte into
// a pipe that nobody drains, so its read end stays readable from the first
// interrupt on; a watcher thread waits on it and runs the wakers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/common/interrupt_common.h"
#include "platform/interrupt.h"

namespace plat {
namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int sig) {
  const int saved = errno;
  detail::NoteInterrupt(sig);
  const char byte = 1;
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

void Watch() {
  pollfd p{g_pipe[0], POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  detail::RunWakers();
}

} // namespace

void InstallInterruptHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe(g_pipe) != 0) {
      g_pipe[0] = g_pipe[1] = -1;
    } else {
      for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
      WithInterruptsBlocked([] { std::thread(Watch).detach(); });
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking call of the installing thread returns EINTR.
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
  });
}

int InterruptPollFd() { return g_pipe[0]; }

bool WaitWritable(int fd, int ms) {
  pollfd p[2] = {{fd, POLLOUT, 0}, {g_pipe[0], POLLIN, 0}};
  const nfds_t n = g_pipe[0] >= 0 ? 2 : 1;
  for (;;) {
    const int r = ::poll(p, n, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // Writable wins: what can go out without waiting still goes out.
    if (p[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) return true;
    return false; // the interrupt
  }
}

void InterruptsHandled() {}

void WithInterruptsBlocked(const std::function<void()>& body) {
  const sigset_t set = InterruptSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  body();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace plat
