// Scenario files: one rule per line, "[at T | every P [from T] [until T]] ACTION".
#include <cstdlib>

#include "tools/devsim/devsim.h"

namespace devsim {
namespace {

// Splits a line into words; double quotes group (and are kept, so that a
// value can tell it was quoted); '#' outside quotes ends the line.
bool Tokenize(const std::string& line, std::vector<std::string>* out, std::string* err) {
  // "cur" gathers the word being read. "have" says whether one has begun, so runs of blanks add no
  // empty words.
  std::string cur;
  bool inQuote = false, have = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuote) {
      cur += c;
      // The backslash and the character after it are copied as a pair, so \" does not close the
      // quote. Unescaping is left to Value().
      if (c == '\\' && i + 1 < line.size())
        cur += line[++i];
      else if (c == '"')
        inQuote = false;
      continue;
    }
    // This holds in mid-word too: C=1#x gives the word C=1, which the push after the loop stores.
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      if (have) out->push_back(cur);
      cur.clear();
      have = false;
      continue;
    }
    if (c == '"') inQuote = true;
    cur += c;
    have = true;
  }
  if (inQuote) {
    *err = "unterminated quote";
    return false;
  }
  if (have) out->push_back(cur);
  return true;
}

// A value as written: quoted values lose their quotes; escapes apply to both.
std::string Value(const std::string& v) {
  // Quotes come off only when they enclose the whole value. ab"c d" stays one word but keeps its
  // quotes, since it does not begin with one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    return Unescape(v.substr(1, v.size() - 2));
  return Unescape(v);
}

// The whole word must be a number: for 1.5s strtod stops at the s and the word is refused. *v is
// written even on failure, so callers must look at the result first.
bool Number(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return *end == '\0';
}

bool OnOff(const std::string& s, bool* on) {
  if (s == "on")
    *on = true;
  else if (s == "off")
    *on = false;
  else
    return false;
  return true;
}

// Reads the verb at w[i] and takes all words after it as arguments. The helpers below set *err
// themselves when they fail, so checks can be chained and the first failure supplies the message.
bool ParseAction(const std::vector<std::string>& w, size_t i, Action* a, std::string* err) {
  if (i >= w.size()) {
    *err = "missing action";
    return false;
  }
  const std::string& verb = w[i];
  size_t n = w.size() - i - 1; // arguments
  // There is no bounds check here, so the argument count must be tested before args(k) is used;
  // that is why need() comes first in each chain.
  auto args = [&](size_t k) -> const std::string& { return w[i + 1 + k]; };
  auto need = [&](size_t k, const char* usage) {
    if (n == k) return true;
    *err = std::string("usage: ") + usage;
    return false;
  };
  auto num = [&](size_t k, double* v) {
    if (Number(args(k), v)) return true;
    *err = "'" + args(k) + "' is not a number";
    return false;
  };
  auto tag = [&](size_t k) {
    const TagInfo* t = FindTag(args(k));
    if (!t) {
      *err = "unknown tag '" + args(k) + "'";
      return false;
    }
    // Gradual changes compute one number per tag, so text and multi-field tags are refused here,
    // before a rule can fire on them.
    if (t->kind == Kind::Text || t->fields != 1) {
      *err = std::string("tag ") + t->tag + " cannot change gradually";
      return false;
    }
    a->tag = std::string(1, t->tag);
    return true;
  };
  auto onoff = [&](const char* usage) {
    if (!need(1, usage)) return false;
    if (OnOff(args(0), &a->on)) return true;
    *err = std::string("usage: ") + usage;
    return false;
  };

  if (verb == "set" || verb == "raw") {
    a->type = verb == "set" ? Action::Set : Action::Raw;
    if (n == 0) {
      *err = "usage: " + verb + " TAG=VALUE [TAG=VALUE ...]";
      return false;
    }
    State probe; // checks the values the same way they will be applied
    for (size_t k = 0; k < n; ++k) {
      size_t eq = args(k).find('=');
      if (eq == std::string::npos || eq == 0) {
        *err = "expected TAG=VALUE, got '" + args(k) + "'";
        return false;
      }
      // The split is at the first '=', so x=a=b gives tag x and value a=b. The value is stored
      // already unescaped, ready for FireLocked().
      std::string t = args(k).substr(0, eq), v = Value(args(k).substr(eq + 1));
      bool ok = a->type == Action::Set ? probe.Set(t, v, err) : probe.SetRaw(t, v, err);
      if (!ok) return false;
      a->assigns.emplace_back(t, v);
    }
    return true;
  }
  if (verb == "ramp" || verb == "drift") {
    a->type = verb == "ramp" ? Action::Ramp : Action::Drift;
    const char* usage = verb == "ramp" ? "ramp TAG FROM TO SECONDS" : "drift TAG MIN MAX SECONDS";
    // For ramp, a and b are start and end; for drift they bound a random target, and FireLocked()
    // sorts them, so their order does not matter. c is the duration.
    if (!need(4, usage) || !tag(0) || !num(1, &a->a) || !num(2, &a->b) || !num(3, &a->c))
      return false;
    // Zero is allowed: AdvanceLocked() then goes straight to the target.
    if (a->c < 0) {
      *err = "duration must not be negative";
      return false;
    }
    return true;
  }
  if (verb == "walk") {
    a->type = Action::Walk;
    if (!need(4, "walk TAG STEP MIN MAX") || !tag(0) || !num(1, &a->a) || !num(2, &a->b) ||
        !num(3, &a->c))
      return false;
    // FireLocked() clamps with min(MAX, max(MIN, v)). With MIN 5 and MAX 3 every step would end at
    // 3, so the walk would never move.
    if (a->b > a->c) {
      *err = "walk: MIN is above MAX";
      return false;
    }
    return true;
  }
  if (verb == "add") {
    a->type = Action::Add;
    return need(2, "add TAG DELTA") && tag(0) && num(1, &a->a);
  }
  if (verb == "slow") {
    a->type = Action::Slow;
    if (!need(1, "slow SECONDS") || !num(0, &a->a)) return false;
    // Zero is the way back to immediate answers; a positive delay also stops the periodic writes.
    if (a->a < 0) {
      *err = "slow: the delay must not be negative";
      return false;
    }
    return true;
  }
  if (verb == "size") {
    a->type = Action::Size;
    if (!need(1, "size BYTES") || !num(0, &a->a)) return false;
    // The cast finds fractions: 12.5 becomes 12 and differs. Zero is valid and makes the data file
    // empty.
    if (a->a < 0 || a->a > 65536 || a->a != static_cast<int>(a->a)) {
      *err = "size: a whole number of bytes from 0 to 65536";
      return false;
    }
    return true;
  }
  if (verb == "unplug") {
    a->type = Action::Unplug;
    // For unplug, "on" means that the command file is removed as well as the data file.
    a->on = false;
    if (n == 0) return true;
    if (n == 1 && args(0) == "all") {
      a->on = true;
      return true;
    }
    *err = "usage: unplug [all]";
    return false;
  }
  if (verb == "block") {
    a->type = Action::Block;
    if (!need(1, "block \"TEXT\" | block off")) return false;
    // Only the bare word off ends the override. Quotes are still on the word here, so block "off"
    // sends the text off.
    a->on = args(0) != "off";
    if (a->on) a->text = Value(args(0));
    return true;
  }
  if (verb == "auto") {
    a->type = Action::Auto;
    // The count is tested first because args(0) and args(1) exist only when n is 2.
    if (n != 2 || !OnOff(args(1), &a->on) ||
        (args(0) != "a" && args(0) != "b" && args(0) != "clock" && args(0) != "x" &&
         args(0) != "g")) {
      *err = "usage: auto a|b|clock|x|g on|off";
      return false;
    }
    a->tag = args(0);
    return true;
  }
  if (verb == "log") {
    a->type = Action::Log;
    // Words are joined by single spaces, so wider gaps survive only inside quotes.
    for (size_t k = 0; k < n; ++k) a->text += (k ? " " : "") + Value(args(k));
    return true;
  }
  struct Simple {
    const char* name;
    Action::Type type;
    bool hasOnOff;
    const char* usage;
  };
  static const Simple simple[] = {
      {"noz", Action::NoZ, true, "noz on|off"},
      {"random", Action::Random, true, "random on|off"},
      {"freeze", Action::Freeze, true, "freeze on|off"},
      {"pextra", Action::PExtra, true, "pextra on|off"},
      {"plug", Action::Plug, false, "plug"},
      {"exit", Action::Exit, false, "exit"},
  };
  for (const Simple& s : simple) {
    if (verb != s.name) continue;
    a->type = s.type;
    return s.hasOnOff ? onoff(s.usage) : need(0, s.usage);
  }
  *err = "unknown action '" + verb + "'";
  return false;
}

// A blank or comment line succeeds with *empty set and *r untouched, so the caller must test
// *empty before keeping the rule.
bool ParseLine(const std::string& line, Rule* r, bool* empty, std::string* err) {
  std::vector<std::string> w;
  if (!Tokenize(line, &w, err)) return false;
  *empty = w.empty();
  if (w.empty()) return true;
  size_t i = 0;
  // Moves past the word only when it is a valid time.
  auto time = [&](const char* what, double* v) {
    if (i >= w.size() || !Number(w[i], v) || *v < 0) {
      *err = std::string(what) + " needs a time in seconds (0 or more)";
      return false;
    }
    ++i;
    return true;
  };
  if (w[0] == "at") {
    ++i;
    if (!time("at", &r->at)) return false;
  } else if (w[0] == "every") {
    ++i;
    if (!time("every", &r->every)) return false;
    if (r->every < 0.001) { // a shorter period would only spin
      *err = "every needs a period of at least 0.001 seconds";
      return false;
    }
    if (i < w.size() && w[i] == "from") {
      ++i;
      if (!time("from", &r->at)) return false;
    }
    // The order is fixed: with until before from, the word from is left over and fails as an
    // unknown action.
    if (i < w.size() && w[i] == "until") {
      ++i;
      // The end is inclusive: every 2 from 1 until 5 fires at 1, 3 and 5.
      if (!time("until", &r->until)) return false;
    }
  }
  if (!ParseAction(w, i, &r->action, err)) return false;
  // The log shows this text when a fault fires, so it keeps the timing words and any trailing
  // comment.
  std::string src = line;
  while (!src.empty() && (src.back() == '\r' || src.back() == ' ')) src.pop_back();
  r->action.source = src;
  return true;
}

} // namespace

// Stops at the first bad line. Rules are gathered in a local Scenario, so *out is unchanged on
// failure.
bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  Scenario s;
  size_t start = 0;
  int lineNo = 0;
  // With <=, empty text or a final newline yields one last empty line, which adds no rule.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    ++lineNo;
    Rule r;
    bool empty = false;
    std::string err;
    if (!ParseLine(line, &r, &empty, &err)) {
      if (error) *error = "line " + std::to_string(lineNo) + ": " + err;
      return false;
    }
    if (!empty) {
      // Counts from 1 and includes blank and comment lines, so it matches an editor.
      r.line = lineNo;
      s.rules.push_back(r);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  *out = std::move(s);
  return true;
}

// The climbs start at 12, 52, 92 and the falls at 27, 67, 107. Targets of at least 0.38 and at
// most 0.18 lie on either side of C=0.30, so each cycle crosses it. During a drift the walk on d
// is skipped.
static const char* kLively =
    R"(# lively: a gamma instrument on a desk that now and then comes near a source.
# The dose rate idles around 0.14 uSv/h, climbs above the 0.30 threshold for
# about 15 s in every 40 s cycle and falls back; noise on top of it.
set S=1 C=0.30 Q=1 y=2 M=20417 v=23,11,14 Y=3.2
set a=0 b=0.37 d=0.14 c=17.8 s=0 k=12 R=1
auto x on                             # count rate follows the dose rate
auto g on                             # statistical error follows counts and time
every 40 from 12 drift d 0.38 0.55 7  # towards the source
every 40 from 27 drift d 0.10 0.18 7  # and away again
every 0.7 walk d 0.012 0.05 0.9
every 2 walk e 0.4 1 9
every 3 walk f 0.1 0 2
every 5 walk c 0.5 14 22
)";

// Only a comment, so it parses to a scenario without rules.
static const char* kQuiet =
    R"(# quiet: the factory state, nothing changes but time (measure time, dose, clock).
)";

// An unknown name returns false and leaves *text alone.
bool BuiltinScenario(const std::string& name, std::string* text) {
  if (name == "lively")
    *text = kLively;
  else if (name == "quiet")
    *text = kQuiet;
  else
    return false;
  return true;
}

// Keep this list in step with the names BuiltinScenario() accepts.
std::vector<std::string> BuiltinScenarioNames() { return {"lively", "quiet"}; }

} // namespace devsim
