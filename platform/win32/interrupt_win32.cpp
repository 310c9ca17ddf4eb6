// Console events as an event. Windows runs the handler on a thread of its
// own, so it can run the wakers itself.
#include <windows.h>

#include <mutex>

#include "platform/common/interrupt_common.h"
#include "platform/interrupt.h"

namespace plat {
namespace {

HANDLE g_ended = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  int sig = 2;
  if (type == CTRL_CLOSE_EVENT) sig = 1;
  if (type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) sig = 15;
  detail::NoteInterrupt(sig);
  detail::RunWakers();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console ends the process when this returns: give the main
  // thread the time to send the exit sequence first.
  if (g_ended) WaitForSingleObject(g_ended, 4000);
  return TRUE;
}

} // namespace

void InstallInterruptHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  });
}

int InterruptPollFd() { return -1; }

bool WaitWritable(int, int) { return !Interrupted(); }

void InterruptsHandled() {
  if (g_ended) SetEvent(g_ended);
}

void WithInterruptsBlocked(const std::function<void()>& body) { body(); }

} // namespace plat
