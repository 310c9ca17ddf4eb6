// The instrument's state and the text of its status block.
#include "tools/devsim/devsim.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace devsim {

// A fixed table of one-letter tags drives the whole model: its entries size the field map, resolve
// names for reading and writing, and set the order in which the status block is written. Set and
// SetRaw change what a field sends, as a parsed number or as verbatim text, and one formatter
// turns fields back into text for both Get and BlockText. Advance moves the same stored numbers
// forward with simulated time, so the next block reflects the clock, dose and rates. Lookups
// return pointers into the table, which stay valid because it is static and constant.
const std::vector<TagInfo>& Tags() {
  static const std::vector<TagInfo> tags = {
      {'A', Kind::Real, 1, "alphaThreshold"},
      {'B', Kind::Real, 1, "betaThreshold"},
      {'C', Kind::Real, 1, "gammaThreshold"},
      {'D', Kind::Real, 1, "doseThreshold"},
      {'F', Kind::Real, 1, "alphaFactor"},
      {'G', Kind::Real, 1, "betaFactor"},
      {'L', Kind::Int, 1, "tagUpperL"},
      {'M', Kind::Int, 1, "serialNumber"},
      {'O', Kind::Int, 1, "tagUpperO"},
      {'P', Kind::Real, 1, "calibBreak"},
      {'Q', Kind::Int, 1, "language"},
      {'R', Kind::Int, 1, "deviceDiaryPeriod"},
      {'S', Kind::Int, 1, "mode"},
      {'T', Kind::Real, 1, "calibLinear"},
      {'U', Kind::Real, 1, "calibC0"},
      {'V', Kind::Real, 1, "calibC1"},
      {'W', Kind::Real, 1, "calibC2"},
      {'X', Kind::Real, 1, "calibC3"},
      {'Y', Kind::Text, 1, "firmwareVersion"},
      {'a', Kind::Real, 1, "measureTime"},
      {'b', Kind::Real, 1, "dose"},
      {'c', Kind::Real, 1, "backgroundSample"},
      {'d', Kind::Real, 1, "doseRate"},
      {'e', Kind::Real, 1, "betaFlux"},
      {'f', Kind::Real, 1, "alphaFlux"},
      {'g', Kind::Real, 1, "statError"},
      {'k', Kind::Int, 1, "deviceDiaryCount"},
      {'l', Kind::Int, 1, "tagLowerL"},
      {'p', Kind::Real, 1, "scanThreshold"},
      {'q', Kind::Int, 1, "tagLowerQ"},
      {'s', Kind::Real, 1, "background"},
      {'t', Kind::Int, 3, "time"},
      {'u', Kind::Int, 3, "date"},
      {'v', Kind::Int, 3, "madeDate"},
      {'x', Kind::Real, 1, "countRate"},
      {'y', Kind::Int, 1, "deviceType"},
  };
  return tags;
}

// Matches either the single letter or the long name, both case-sensitive: "A" finds alphaThreshold
// while "a" finds measureTime. An unknown or empty name gives null.
const TagInfo* FindTag(const std::string& name) {
  for (const TagInfo& t : Tags()) {
    if ((name.size() == 1 && name[0] == t.tag) || name == t.name) return &t;
  }
  return nullptr;
}

std::string FormatNumber(double v, Kind kind) {
  // NaN and infinities must leave here, since converting them to an integer further down would be
  // undefined.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  if (kind == Kind::Int) {
    // Integers beyond 64 bits are written saturated; they only serve to test
    // the reader's 32-bit overflow anyway.
    long long n = v >= 9.2e18    ? 9200000000000000000LL
                  : v <= -9.2e18 ? -9200000000000000000LL
                                 : static_cast<long long>(v);
    std::snprintf(buf, sizeof buf, "%lld", n);
  } else {
    std::snprintf(buf, sizeof buf, "%.9g", v);
  }
  return buf;
}

// Turns bytes into printable ASCII that Unescape maps back to the same bytes. The loop variable is
// unsigned so that bytes from 0x80 up stay positive and print as two hex digits, 0xB0 as \xB0.
std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient inverse of Escape that never fails: an escape it does not know is kept with its
// backslash.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    char n = text[++i];
    switch (n) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      // Takes just the one digit, not an octal number: \012 gives a zero byte followed by "12".
      case '0': out += '\0'; break;
      case '"': out += '"'; break;
      case 'x':
        // Here i stands on the 'x', so both digits must lie inside the text. With fewer, or with
        // other characters, as in \x4 or \xZZ, the sequence falls through and stays literal. \x41
        // gives 4 * 16 + 1 = 65, an 'A'.
        if (i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
          out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
          i += 2;
          break;
        }
        [[fallthrough]];
      default: out += '\\'; out += n;
    }
  }
  return out;
}

// A whole number: optional blanks, the number, optional blanks; strtod so
// that "nan", "inf" and exponents are accepted.
static bool ParseNumber(const std::string& s, double* v) {
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(begin, &end);
  // Nothing was converted: the text is empty, blank or does not start with a number.
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *v = d; // overflow gives +-HUGE_VAL, which is what "1e999" asks for
  return true;
}

State::State() {
  // Every tag gets its fields before any value is set; the lambda below and Advance index them
  // without a bounds check.
  for (const TagInfo& t : Tags()) fields[t.tag].assign(t.fields, Field{});
  auto set = [this](char tag, double v, int i = 0) { fields[tag][i].num = v; };
  // Thresholds: alpha, beta, gamma (uSv/h), dose (uSv), scan (1/s).
  set('A', 30);
  set('B', 600);
  set('C', 0.30);
  set('D', 100);
  set('p', 250);
  set('F', 1.25);
  set('G', 0.92);
  set('L', 0);
  set('M', 20417);
  set('O', 0);
  set('P', 480);
  set('Q', 1);
  set('R', 1);
  set('S', 1);
  set('T', 0.0057);
  set('U', 0.012);
  set('V', 0.0049);
  set('W', 0.0000021);
  set('X', 3.5e-10);
  set('a', 0);
  set('b', 0.37);
  set('c', 17.8);
  set('d', 0.14);
  set('e', 4.2);
  set('f', 0.3);
  set('g', 14.5);
  set('k', 12);
  set('l', 0);
  set('q', 0);
  set('s', 0);
  set('t', 12, 0);
  set('t', 0, 1);
  set('t', 0, 2);
  set('u', 25, 0);
  set('u', 1, 1);
  set('u', 1, 2);
  set('v', 23, 0);
  set('v', 11, 1);
  set('v', 14, 2);
  set('x', 24.6);
  set('y', 2);
}

// Checks the whole value before storing any of it, so a failed call leaves the state as it was.
// The err pointer may be null.
bool State::Set(const std::string& name, const std::string& value, std::string* err) {
  const TagInfo* t = FindTag(name);
  if (!t) {
    if (err) *err = "unknown tag '" + name + "'";
    return false;
  }
  if (t->kind == Kind::Text) {
    // Text is taken whole, commas included, and is kept in firmware rather than in the field.
    firmware = value;
    fields[t->tag][0].useRaw = false;
    return true;
  }
  // Empty parts are kept: "12,,5" gives three parts and "12," gives two. An empty part passes the
  // count below but is then refused as not a number.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    parts.push_back(
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (static_cast<int>(parts.size()) != t->fields) {
    if (err)
      *err = std::string("tag ") + t->tag + " takes " + std::to_string(t->fields) +
             (t->fields == 1 ? " value" : " values separated by commas") + ", got '" + value + "'";
    return false;
  }
  // Numbers are collected first, so "12,x,5" for the time does not change the hour before the bad
  // minute is found.
  std::vector<double> nums(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ParseNumber(parts[i], &nums[i])) {
      if (err) *err = std::string("tag ") + t->tag + ": '" + parts[i] + "' is not a number";
      return false;
    }
  }
  for (size_t i = 0; i < nums.size(); ++i) SetNum(t->tag, nums[i], static_cast<int>(i));
  return true;
}

// Overrides how a tag is written without touching its numbers. A tag with three fields repeats the
// text in each, so "xx" goes out as "xx,xx,xx,". A later successful Set lifts the override.
bool State::SetRaw(const std::string& name, const std::string& text, std::string* err) {
  const TagInfo* t = FindTag(name);
  if (!t) {
    if (err) *err = "unknown tag '" + name + "'";
    return false;
  }
  for (Field& f : fields[t->tag]) {
    f.raw = text;
    f.useRaw = true;
  }
  return true;
}

static std::string FieldText(const State& s, const TagInfo& t, int i) {
  const Field& f = s.fields.at(t.tag)[i];
  if (f.useRaw) return f.raw;
  if (t.kind == Kind::Text) return s.firmware;
  // The limit keeps the integer conversion in range; larger or non-finite values take the general
  // format at the end.
  if (t.fields == 3 && std::isfinite(f.num) && std::fabs(f.num) < 1e9) {
    // Clock and dates go out zero-padded, as "t12,05,33,".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(f.num));
    return buf;
  }
  if ((t.tag == 'a' || t.tag == 'b') && std::isfinite(f.num)) {
    // Running totals: six digits read like an instrument, not like a double.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", f.num);
    return buf;
  }
  return FormatNumber(f.num, t.kind);
}

// Joins the fields with commas but puts none at the end, the form Set takes: the initial time
// reads "12,00,00". An unknown name gives an empty string.
std::string State::Get(const std::string& name) const {
  const TagInfo* t = FindTag(name);
  if (!t) return "";
  std::string out;
  for (int i = 0; i < t->fields; ++i) {
    if (i) out += ',';
    out += FieldText(*this, *t, i);
  }
  return out;
}

double State::Num(char tag, int field) const {
  auto it = fields.find(tag);
  if (it == fields.end() || field >= static_cast<int>(it->second.size())) return 0;
  return it->second[field].num;
}

// Also drops a raw override, so the new number is what gets sent. An unknown tag or a field index
// past the end is ignored.
void State::SetNum(char tag, double v, int field) {
  auto it = fields.find(tag);
  if (it == fields.end() || field >= static_cast<int>(it->second.size())) return;
  it->second[field].num = v;
  it->second[field].useRaw = false;
}

// Each value is closed by a comma and the next tag follows directly, so the initial block starts
// "A30,B600,C0.3,".
std::string State::BlockText(bool withZ) const {
  std::string out;
  for (const TagInfo& t : Tags()) {
    out += t.tag;
    for (int i = 0; i < t.fields; ++i) {
      out += FieldText(*this, t, i);
      out += ',';
    }
    // A reader that takes a second field after P's value reads the language
    // there; one that does not passes over "1," as bytes that are no tags.
    if (t.tag == 'P' && pExtra) {
      out += FieldText(*this, *FindTag("Q"), 0);
      out += ',';
    }
  }
  if (withZ) out += 'Z';
  return out;
}

static int DaysInMonth(int year2, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months can be set to any number; this keeps the table index within bounds.
  if (month < 1 || month > 12) return 31;
  int year = 2000 + year2;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

void State::Advance(double dt) {
  // Written as a negation so that NaN is turned away along with zero and negative steps.
  if (!(dt > 0)) return;
  // The steps below write num directly and leave useRaw alone: a raw override keeps being sent
  // while the number beneath it moves on.
  auto& f = fields;
  if (autoMeasureTime) f['a'][0].num += dt;
  double rate = f['d'][0].num;
  // The rate is per hour and dt in seconds: 0.14 over 1800 s adds 0.07.
  if (autoDose && std::isfinite(rate) && rate > 0) f['b'][0].num += rate * dt / 3600.0;
  if (autoClock) {
    // The part of a second left over is carried to the next call: three steps of 0.4 tick the
    // clock once and leave about 0.2.
    clockFraction += dt;
    while (clockFraction >= 1.0) {
      clockFraction -= 1.0;
      double* t = nullptr;
      auto& tf = f['t'];
      auto& uf = f['u'];
      t = &tf[2].num;
      // Each continue ends the carry for this second; only a unit that wraps to its start reaches
      // the next larger one.
      if (++*t < 60) continue;
      *t = 0;
      t = &tf[1].num;
      if (++*t < 60) continue;
      *t = 0;
      t = &tf[0].num;
      if (++*t < 24) continue;
      *t = 0;
      int yy = static_cast<int>(uf[0].num), mm = static_cast<int>(uf[1].num);
      // The month's length is looked up with the year and month from before the carry; the date is
      // held as year, month, day.
      if (++uf[2].num <= DaysInMonth(yy, mm)) continue;
      uf[2].num = 1;
      if (++uf[1].num <= 12) continue;
      uf[1].num = 1;
      uf[0].num = uf[0].num >= 99 ? 0 : uf[0].num + 1;
    }
  }
  if (autoCountRate) {
    double k = f['T'][0].num;
    // Rounded to one decimal: 0.14 / 0.0057 = 24.56 gives 24.6. Without a positive divisor and a
    // finite rate the old count rate stays.
    if (k > 0 && std::isfinite(rate)) f['x'][0].num = std::round(rate / k * 10) / 10;
  }
  if (autoStatError) {
    // Must follow the updates of measuring time and count rate, as it uses both. Time counts up to
    // 60 s: 24.6 * 60 = 1476 counts give 200 / sqrt(1477), about 5.2.
    double counts = f['x'][0].num * std::min(f['a'][0].num, 60.0);
    double g = counts > 0 ? 200.0 / std::sqrt(counts + 1.0) : 99.0;
    // Keeps the error between 1.5 and 99, the latter also standing for no counts at all.
    g = std::min(99.0, std::max(1.5, g));
    f['g'][0].num = std::round(g * 10) / 10;
  }
}

} // namespace devsim
