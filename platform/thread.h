// Starting a worker thread. The one way both workers start: the fault table
// can refuse the start, and a start the system refuses is a result, not an
// exception through the caller (a dialog procedure on Windows).
#pragma once
#include <functional>
#include <thread>

namespace plat {

// False when the thread did not start; `t` is then left without a thread.
bool StartThread(std::thread& t, std::function<void()> body);

} // namespace plat
