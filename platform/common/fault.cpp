#include "platform/fault.h"

#include <mutex>

namespace plat::fault {
namespace {

constexpr int kCalls = static_cast<int>(Call::Count);

struct Rule {
  long at = 0;       // 0: none; counted in calls of this kind since the rule was set
  bool sticky = false;
  Outcome how = Outcome::Fail;
  long base = 0;
};

struct Table {
  std::mutex m;
  long calls[kCalls] = {};
  long any = 0;
  Rule rules[kCalls];
  Rule anyRule;
};

Table& T() {
  static Table t;
  return t;
}

Outcome Apply(Rule& r, long count) {
  if (r.at == 0) return Outcome::Pass;
  long nth = count - r.base;
  if (nth == r.at || (r.sticky && nth > r.at)) {
    Outcome how = r.how;
    if (!r.sticky) r.at = 0;
    return how;
  }
  return Outcome::Pass;
}

} // namespace

void Reset() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  for (int i = 0; i < kCalls; ++i) {
    t.calls[i] = 0;
    t.rules[i] = Rule{};
  }
  t.any = 0;
  t.anyRule = Rule{};
}

void FailNth(Call c, long n, Outcome how) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  int i = static_cast<int>(c);
  t.rules[i] = Rule{n, false, how, t.calls[i]};
}

void FailFrom(Call c, long n, Outcome how) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  int i = static_cast<int>(c);
  t.rules[i] = Rule{n, true, how, t.calls[i]};
}

void FailNthAny(long n, Outcome how) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  t.anyRule = Rule{n, false, how, t.any};
}

void FailFromAny(long n, Outcome how) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  t.anyRule = Rule{n, true, how, t.any};
}

Outcome Check(Call c) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  int i = static_cast<int>(c);
  long count = ++t.calls[i];
  long any = ++t.any;
  Outcome o = Apply(t.rules[i], count);
  if (o != Outcome::Pass) return o;
  return Apply(t.anyRule, any);
}

long Calls(Call c) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  return t.calls[static_cast<int>(c)];
}

long CallsAny() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  return t.any;
}

} // namespace plat::fault
