/*
 * Renders a list of instruments in the Prometheus text format. MetricsText goes through the metric
 * families in turn; for each, Exposition::Family asks a sample function about every instrument and
 * puts the resulting lines under one HELP and TYPE. A sample function returns false where an
 * instrument has nothing to report, and may add labels after the serial. Nothing is kept between
 * calls.
 */
#include "cli/metrics.h"

#include <charconv>
#include <cstdio>
#include <functional>

#include "cli/reading.h"
#include "cli/status_json.h"
#include "display/evaluate.h"
#include "link/mode.h"
#include "text/texts.h"
#include "text/title.h"

namespace cli {
namespace {

// Each mode's reading in its base unit, so that a metric keeps one unit
// whatever mode the instrument is in: the instrument's uSv/h, uSv and
// 1/(min*cm2) become Sv/s, Sv and 1/(s*m2). Alpha and beta flux share one.
struct Quantity {
  const char* metric; // after "dosedesk_reading_" and "dosedesk_threshold_"
  const char* help;
  // A flux of 6 per min and cm2 gives 6 * 10000 / 60 = 1000 per s and m2; a dose rate of 0.36
  // uSv/h gives 0.36 * 1e-6 / 3600 = 1e-10 Sv/s.
  double times, per; // the reading times this, per that, is in the base unit
  // A quantity with a single mode names it twice, so the test in MetricsText needs no special
  // case.
  Mode modes[2];
};
constexpr Quantity kQuantities[4] = {
    {"count_rate_per_second", "count rate (scan mode)", 1, 1, {Mode::Scan, Mode::Scan}},
    {"dose_rate_sieverts_per_second",
     "ambient dose rate (gamma mode)",
     1e-6,
     3600,
     {Mode::Gamma, Mode::Gamma}},
    {"dose_sieverts", "accumulated dose (dose mode)", 1e-6, 1, {Mode::Dose, Mode::Dose}},
    {"flux_per_second_per_square_metre",
     "alpha or beta flux (alpha and beta modes)",
     1e4,
     60,
     {Mode::Alpha, Mode::Beta}},
};

// Values that are not finite are written in the format's own spelling, before to_chars could write
// "nan" or "inf". The limit is the largest finite double, so only infinity lies beyond it. The
// locale has no influence on the digits.
std::string Number(double v) {
  if (v != v) return "NaN";
  if (v > 1.7976931348623157e308) return "+Inf";
  if (v < -1.7976931348623157e308) return "-Inf";
  char buf[40];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v); // shortest round trip
  return std::string(buf, r.ptr);
}

class Exposition {
 public:
  // One family: HELP, TYPE, and a sample per instrument that has one.
  void Family(
      const std::string& name, const char* type, const std::string& help,
      const std::vector<InstrumentView>& all,
      const std::function<bool(const InstrumentView&, std::string* labels, double* v)>& sample) {
    // Lines are gathered first, so that a family without samples leaves out its HELP and TYPE too.
    std::string lines;
    for (const InstrumentView& i : all) {
      // The serial comes first, without a comma; Label puts one before each further label. The
      // string is new for each instrument, so labels a sample adds do not carry over to the next.
      std::string labels = "serial=\"" + std::to_string(i.serial) + "\"";
      double v = 0;
      if (!sample(i, &labels, &v)) continue;
      lines += name + "{" + labels + "} " + Number(v) + "\n";
    }
    if (lines.empty()) return;
    out_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + lines;
  }
  std::string text() const { return out_; }

 private:
  std::string out_;
};

// An instrument with no block read yet is left out of the families that use its last block;
// dosedesk_up and the two counters list it all the same.
bool HasReading(const InstrumentView& i) { return i.blocks > 0; }

std::string Label(const char* name, const std::string& value) {
  return std::string(",") + name + "=\"" + EscapeLabelValue(value) + "\"";
}

} // namespace

// Escapes the three characters that would end or break a quoted label value; the backslash is
// among them so that the escapes stay unambiguous.
std::string EscapeLabelValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string MetricsText(const std::vector<InstrumentView>& all) {
  Exposition e;
  e.Family("dosedesk_instrument_info", "gauge", "The instrument: model, type and firmware", all,
           [](const InstrumentView& i, std::string* l, double* v) {
             // The value is a constant 1, as the facts are in the labels. The model's name is
             // asked for in language 1, English, so the label does not change with the user's
             // locale; a type without a name gives an empty one.
             if (!HasReading(i)) return false;
             const char* model = DeviceModelName(i.last.deviceType, 1);
             *l += Label("model", model ? Cp1251ToUtf8(model) : "") +
                   Label("type", std::to_string(i.last.deviceType)) +
                   Label("firmware", std::string(IdentityOf(i.last).firmware)) +
                   Label("made", DeviceMadeText(IdentityOf(i.last)));
             *v = 1;
             return true;
           });
  e.Family("dosedesk_up", "gauge",
           "1 while the instrument is connected and writing new blocks, else 0", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = i.up ? 1 : 0;
             return true;
           });
  e.Family("dosedesk_block_age_seconds", "gauge",
           "Seconds since the newest block the instrument wrote was read", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = i.blockAge;
             return HasReading(i);
           });
  // The current mode's reading and threshold, under the metric of its quantity.
  for (const Quantity& q : kQuantities) {
    // Makes the two sample functions, which differ only in the field they read: the threshold is
    // in the reading's unit, so the same factors apply to both.
    auto sample = [&q](bool threshold) {
      return [&q, threshold](const InstrumentView& i, std::string* l, double* v) {
        // After a mode change the instrument's sample moves to the family of the new quantity and
        // is gone from the old one, rather than staying there with an outdated value.
        if (!HasReading(i) ||
            (!IsMode(i.last.mode, q.modes[0]) && !IsMode(i.last.mode, q.modes[1])))
          return false;
        const ReadingSourceRow src = ReadingSource(i.last);
        *l += Label("mode", ModeName(i.last.mode));
        *v = (threshold ? src.threshold : src.value) * q.times / q.per;
        return true;
      };
    };
    e.Family(std::string("dosedesk_reading_") + q.metric, "gauge",
             std::string("The current mode's reading: ") + q.help, all, sample(false));
    e.Family(std::string("dosedesk_threshold_") + q.metric, "gauge",
             std::string("The current mode's alarm threshold: ") + q.help, all, sample(true));
  }
  e.Family("dosedesk_alarm", "gauge", "1 while the reading is above its threshold", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = ShowReading(i.last).alarm ? 1 : 0;
             return HasReading(i);
           });
  e.Family("dosedesk_statistical_error_ratio", "gauge",
           "The reading's statistical error (0.12 is 12 %)", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = i.last.statError / 100;
             return HasReading(i);
           });
  // Unlike the dose mode's reading above, this one is reported in every mode.
  e.Family("dosedesk_dose_sieverts", "gauge",
           "The accumulated dose (a gauge: the instrument's dose can be cleared)", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = i.last.dose * 1e-6;
             return HasReading(i);
           });
  e.Family("dosedesk_measurement_time_seconds", "gauge",
           "The instrument's measurement time (restarts with a mode change)", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = i.last.measureTime;
             return HasReading(i);
           });
  // The count becomes a double, which is exact up to 2^53.
  e.Family("dosedesk_blocks_read_total", "counter", "New status blocks read from the instrument",
           all, [](const InstrumentView& i, std::string*, double* v) {
             *v = static_cast<double>(i.blocks);
             return true;
           });
  e.Family("dosedesk_losses_total", "counter",
           "Times the instrument was lost (unplugged, or no new block for too long)", all,
           [](const InstrumentView& i, std::string*, double* v) {
             *v = static_cast<double>(i.losses);
             return true;
           });
  return e.text();
}

} // namespace cli
