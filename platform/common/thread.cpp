#include "platform/thread.h"

#include <system_error>

#include "platform/fault.h"
#include "platform/interrupt.h"

namespace plat {

bool StartThread(std::thread& t, std::function<void()> body) {
  if (fault::Fails(fault::Call::StartThread)) return false;
  // Every worker keeps the interrupt signals blocked: they reach the
  // program's own thread, where the waits and blocking calls are.
  bool started = true;
  WithInterruptsBlocked([&] {
    try {
      t = std::thread(std::move(body));
    } catch (const std::system_error&) {
      started = false;
    }
  });
  return started;
}

} // namespace plat
