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

// The diary keeps the dose in mSv: 10^3 uSv.
constexpr int kDiaryDoseTenPower = 3;

// A number cell times 10^by, or nothing where the cell holds no number.
char* PutShifted(char* to, std::string_view v, int by) {
  if (IsPlainNumber(v)) to = ShiftDecimal(v, by, to);
  *to = ',';
  return to + 1;
}

char* PutJsonShifted(char* to, std::string_view key, std::string_view v, int by) {
  to = Put(to, key);
  return IsPlainNumber(v) ? ShiftDecimal(v, by, to) : Put(to, "null");
}

// What the value cell of a record holds once converted to u: gamma in its
// rate, a Dose value in its dose unit, other modes in their own units; the
// power of ten it is moved by; no unit where the cell holds no number.
struct ValueIn {
  std::string_view unit;
  int by = 0;
};
ValueIn ValueInUnit(const DiaryRecord& r, const DoseUnit& u) {
  if (!IsPlainNumber(r.value)) return {};
  if (IsMode(r.mode, Mode::Gamma)) return {u.rate, u.tenPower};
  if (IsMode(r.mode, Mode::Dose)) return {u.dose, u.tenPower};
  const ModeInfo* m = FindMode(r.mode);
  return {m ? std::string_view(m->unit) : std::string_view(), 0};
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

std::string ExportHeader(const DoseUnit* unit) {
  if (!unit) return kExportHeader;
  return std::string("number,time,dose_") + unit->doseKey +
         ",exposure_min,mode,value,unit,stat_error,alarm,device";
}

ExportRows::ExportRows(ExportFormat format, const DoseUnit* unit)
    : csv_(format == ExportFormat::Csv), unit_(unit) {
  if (unit_) doseKey_ = std::string("\",\"dose_") + unit_->doseKey + "\":";
}

void ExportRows::Begin(std::string* out) const {
  if (csv_) {
    out->append(ExportHeader(unit_));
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
  // Room for the points moved (at most 9 places each) and the longest unit.
  const std::size_t converted = unit_ ? 64 : 0;
  if (csv_) {
    const std::size_t at = out->size();
    out->resize(at + r.number.size() + r.dose.size() + r.exposure.size() + r.value.size() +
                r.statError.size() + r.time().size() + device_.size() + 32 + converted);
    char* p = out->data() + at;
    p = PutNumber(p, r.number);
    p = Put(p, r.time());
    *p++ = ',';
    p = unit_ ? PutShifted(p, r.dose, unit_->tenPower + kDiaryDoseTenPower)
              : PutNumber(p, r.dose);
    p = PutNumber(p, r.exposure);
    p = Put(p, mode);
    *p++ = ',';
    if (unit_) {
      const ValueIn v = ValueInUnit(r, *unit_);
      p = PutShifted(p, r.value, v.by);
      p = Put(p, v.unit);
      *p++ = ',';
    } else {
      p = PutNumber(p, r.value);
    }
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
              r.statError.size() + r.time().size() + device_.size() + 160 + converted);
  char* p = out->data() + at;
  p = PutJsonNumber(p, "{\"number\":", r.number);
  p = Put(p, ",\"time\":\"");
  p = Put(p, r.time());
  if (unit_)
    p = PutJsonShifted(p, doseKey_, r.dose, unit_->tenPower + kDiaryDoseTenPower);
  else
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
  if (unit_) {
    const ValueIn v = ValueInUnit(r, *unit_);
    p = PutJsonShifted(p, ",\"value\":", r.value, v.by);
    p = Put(p, ",\"unit\":");
    if (!v.unit.empty()) {
      *p++ = '"';
      p = Put(p, v.unit);
      *p++ = '"';
    } else {
      p = Put(p, "null");
    }
  } else {
    p = PutJsonNumber(p, ",\"value\":", r.value);
  }
  p = PutJsonNumber(p, ",\"stat_error\":", r.statError);
  p = Put(p, r.alarm ? ",\"alarm\":true,\"device\":" : ",\"alarm\":false,\"device\":");
  p = Put(p, device_);
  p = Put(p, "}\n");
  out->resize(static_cast<std::size_t>(p - out->data()));
}

} // namespace cli
