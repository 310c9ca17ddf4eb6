#include "platform/thread.h"

#include <system_error>

#include "platform/fault.h"

namespace plat {

bool StartThread(std::thread& t, std::function<void()> body) {
  if (fault::Fails(fault::Call::StartThread)) return false;
  try {
    t = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

} // namespace plat
