#include "cli/diary_export.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "link/mode.h"

namespace cli {
namespace {

std::string_view ModeNameOf(int mode) {
  const ModeInfo* m = FindMode(mode);
  return m ? std::string_view(m->name) : std::string_view();
}

// Appends without a bounds check: the caller made room for the whole row.
char* Put(char* to, std::string_view v) {
  if (!v.empty()) std::memcpy(to, v.data(), v.size()); // an empty view may hold no pointer
  return to + v.size();
}

// A numeric cell holds only a number, or nothing.
char* PutNumber(char* to, std::string_view v) {
  if (IsPlainNumber(v)) to = Put(to, v);
  *to = ',';
  return to + 1;
}

char* PutJsonNumber(char* to, std::string_view key, std::string_view v) {
  to = Put(to, key);
  return Put(to, IsPlainNumber(v) ? v : std::string_view("null")); // JSON has no "nan" or "inf"
}

} // namespace

bool IsPlainNumber(std::string_view s) {
  constexpr std::size_t kMaxIntegerDigits = 308;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits || (s[digits] == '0' && i - digits > 1)) return false;
  // Past 308 digits a reader's double overflows to infinity (or its parser refuses the line).
  if (i - digits > kMaxIntegerDigits) return false;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == frac) return false;
  }
  return i == s.size();
}

std::string CsvText(std::string_view text) {
  std::string out = "\"";
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void ExportRows::Begin(std::string* out) const {
  if (csv_) {
    out->append(kExportHeader);
    out->push_back('\n');
  }
}

void ExportRows::Row(const DiaryRecord& r, const std::string& device, std::string* out) {
  if (r.titleIndex != titleSeen_) {
    titleSeen_ = r.titleIndex;
    if (csv_)
      device_ = CsvText(device);
    else
      device_ = r.titleIndex < 0 ? std::string("null")
                                 : nlohmann::json(device).dump(
                                       -1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const std::string_view mode = ModeNameOf(r.mode);
  if (csv_) {
    const std::size_t at = out->size();
    out->resize(at + r.number.size() + r.dose.size() + r.exposure.size() + r.value.size() +
                r.statError.size() + r.time().size() + device_.size() + 32);
    char* p = out->data() + at;
    p = PutNumber(p, r.number);
    p = Put(p, r.time());
    *p++ = ',';
    p = PutNumber(p, r.dose);
    p = PutNumber(p, r.exposure);
    p = Put(p, mode);
    *p++ = ',';
    p = PutNumber(p, r.value);
    p = PutNumber(p, r.statError);
    *p++ = r.alarm ? '1' : '0';
    *p++ = ',';
    p = Put(p, device_);
    *p++ = '\n';
    out->resize(static_cast<std::size_t>(p - out->data()));
    return;
  }
  const std::size_t at = out->size();
  out->resize(at + r.number.size() + r.dose.size() + r.exposure.size() + r.value.size() +
              r.statError.size() + r.time().size() + device_.size() + 160);
  char* p = out->data() + at;
  p = PutJsonNumber(p, "{\"number\":", r.number);
  p = Put(p, ",\"time\":\"");
  p = Put(p, r.time());
  p = PutJsonNumber(p, "\",\"dose_msv\":", r.dose);
  p = PutJsonNumber(p, ",\"exposure_min\":", r.exposure);
  p = Put(p, ",\"mode\":");
  if (!mode.empty()) {
    *p++ = '"';
    p = Put(p, mode);
    *p++ = '"';
  } else {
    p = Put(p, "null");
  }
  p = PutJsonNumber(p, ",\"value\":", r.value);
  p = PutJsonNumber(p, ",\"stat_error\":", r.statError);
  p = Put(p, r.alarm ? ",\"alarm\":true,\"device\":" : ",\"alarm\":false,\"device\":");
  p = Put(p, device_);
  p = Put(p, "}\n");
  out->resize(static_cast<std::size_t>(p - out->data()));
}

} // namespace cli
