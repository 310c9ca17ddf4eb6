/*
 * Counts calls by kind and in total, and decides from rules set beforehand whether a call passes
 * or fails. The setters store a rule with the count at that moment, and Check counts each call and
 * compares it with the rules. Counts and rules share one table under one mutex, so concurrent
 * callers each get their own number.
 */
#include "platform/fault.h"

#include <mutex>
#include <vector>

namespace plat::fault {
namespace {

constexpr int kCalls = static_cast<int>(Call::Count);

struct Rule {
  long at = 0; // 0: none; counted in calls of this kind since the rule was set
  bool sticky = false;
  Outcome how = Outcome::Fail;
  long base = 0;
};

struct Table {
  std::mutex m;
  long calls[kCalls] = {};
  long any = 0;
  std::vector<Rule> rules[kCalls];
  std::vector<Rule> anyRules;
};

// Built on first use, so it is ready even for a call made during static initialization.
Table& T() {
  static Table t;
  return t;
}

Outcome Apply(Rule& r, long count) {
  if (r.at == 0) return Outcome::Pass;
  // With base 5 and at 2, the rule fires on call 7, and a sticky one on every later call too. A
  // one-time rule stays in the list with at 0, which disables it.
  long nth = count - r.base;
  if (nth == r.at || (r.sticky && nth > r.at)) {
    Outcome how = r.how;
    if (!r.sticky) r.at = 0;
    return how;
  }
  return Outcome::Pass;
}

} // namespace

// Counts and rules are cleared together, since a rule's base has meaning only against the count it
// was taken from.
void Reset() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  for (int i = 0; i < kCalls; ++i) {
    t.calls[i] = 0;
    t.rules[i].clear();
  }
  t.any = 0;
  t.anyRules.clear();
}

// The first rule that fires decides; a one-time rule is used up when it does.
Outcome ApplyAll(std::vector<Rule>& rules, long count) {
  for (Rule& r : rules) {
    const Outcome o = Apply(r, count);
    if (o != Outcome::Pass) return o;
  }
  return Outcome::Pass;
}

namespace {
void SetRule(Call c, long n, Outcome how, bool sticky, bool also) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  int i = static_cast<int>(c);
  // Without also, the new rule replaces those of this kind; the rules on all calls stay.
  if (!also) t.rules[i].clear();
  t.rules[i].push_back(Rule{n, sticky, how, t.calls[i]});
}
void SetAnyRule(long n, Outcome how, bool sticky, bool also) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  if (!also) t.anyRules.clear();
  t.anyRules.push_back(Rule{n, sticky, how, t.any});
}
} // namespace

void FailNth(Call c, long n, Outcome how) { SetRule(c, n, how, false, false); }
void FailFrom(Call c, long n, Outcome how) { SetRule(c, n, how, true, false); }
void AlsoFailNth(Call c, long n, Outcome how) { SetRule(c, n, how, false, true); }
void AlsoFailFrom(Call c, long n, Outcome how) { SetRule(c, n, how, true, true); }
void FailNthAny(long n, Outcome how) { SetAnyRule(n, how, false, false); }
void FailFromAny(long n, Outcome how) { SetAnyRule(n, how, true, false); }
void AlsoFailNthAny(long n, Outcome how) { SetAnyRule(n, how, false, true); }
void AlsoFailFromAny(long n, Outcome how) { SetAnyRule(n, how, true, true); }

Outcome Check(Call c) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.m);
  int i = static_cast<int>(c);
  // Both counts rise before a rule is asked, so a call decided by its own kind's rule still counts
  // towards the rules on all calls.
  long count = ++t.calls[i];
  long any = ++t.any;
  Outcome o = ApplyAll(t.rules[i], count);
  if (o != Outcome::Pass) return o;
  return ApplyAll(t.anyRules, any);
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
