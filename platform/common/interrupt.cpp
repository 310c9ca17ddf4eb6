// The wakers and the interrupt's number, shared by both platforms' handlers.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/common/interrupt_common.h"
#include "platform/interrupt.h"

namespace plat {
namespace {

std::atomic<int> g_signal{0};

struct Wakers {
  std::mutex m;
  std::map<int, std::function<void()> > byId;
  int next = 0;
  bool fired = false;
};

Wakers& W() {
  static Wakers* w = new Wakers; // never destroyed: a handler may run during exit
  return *w;
}

} // namespace

int InterruptSignal() { return g_signal.load(); }

namespace detail {

void NoteInterrupt(int sig) {
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
}

void RunWakers() {
  Wakers& w = W();
  std::lock_guard<std::mutex> g(w.m);
  w.fired = true;
  for (auto& [id, wake] : w.byId) wake();
}

} // namespace detail

InterruptWaker::InterruptWaker(std::function<void()> wake) {
  Wakers& w = W();
  std::lock_guard<std::mutex> g(w.m);
  id_ = w.next++;
  if (w.fired) wake();
  w.byId.emplace(id_, std::move(wake));
}

InterruptWaker::~InterruptWaker() {
  Wakers& w = W();
  std::lock_guard<std::mutex> g(w.m);
  w.byId.erase(id_);
}

} // namespace plat
