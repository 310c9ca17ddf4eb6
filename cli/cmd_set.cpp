// set mode|threshold|background|language|clock: the window's settings.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/pc_time.h"
#include "platform/civil_date.h"
#include "cli/setting.h"
#include "cli/status_json.h"
#include "cli/words.h"
#include "link/commands.h"
#include "link/mode.h"
#include "platform/clock.h"
#include "platform/strformat.h"

namespace cli {
namespace {

// Six groups, in the order year, month, day, hour, minute, second. The year has exactly four
// digits and the rest one or two, with no signs, so std::stoi on a group can neither fail nor
// overflow.
const std::regex kClockText(R"(^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{1,2}):(\d{1,2})$)");

// Seconds of a clock reading on one scale, so that two can be compared.
long long ClockSeconds(int yy, int mo, int d, int h, int mi, int s) {
  // No time zone enters, so only differences between two results mean anything. Counting whole
  // days first keeps midnight smooth: 23:59:59 is 86399 s into its day and 00:00:00 of the next is
  // 86400, one second apart.
  return plat::DaysFromCivil(2000LL + yy, mo, d) * 86400 + h * 3600LL + mi * 60LL + s;
}
long long ClockSeconds(const InstrumentStatus& st) {
  return ClockSeconds(st.clockYear, st.clockMonth, st.clockDay, st.clockHour, st.clockMinute,
                      st.clockSecond);
}

// Why a clock text is no time the instrument can take ("" when it is one):
// a real calendar time from 2000 to 2099, as its two-digit year holds it.
std::string ClockTextError(const std::string& text) {
  const std::string wanted = Text<CliText::WantedClock>();
  // Accepted without a time: the PC's clock is read when the command is sent, not when the
  // arguments are parsed.
  if (text == "now") return "";
  std::smatch m;
  if (!std::regex_match(text, m, kClockText)) return wanted;
  const int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
  const int h = std::stoi(m[4]), mi = std::stoi(m[5]), sec = std::stoi(m[6]);
  // Hours, minutes and seconds need no lower bound because the pattern admits no minus sign. A
  // leap second, 60, is refused.
  if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) return wanted;
  // The length of a month is the distance between two firsts: February 2028 gives 29 days,
  // February 2026 gives 28, so 2026-02-29 is refused. For December this asks for month 13, which
  // DaysFromCivil has to take as the next January.
  const long long daysInMonth = plat::DaysFromCivil(y, mo + 1, 1) - plat::DaysFromCivil(y, mo, 1);
  if (d < 1 || d > daysInMonth) return wanted;
  return "";
}

// What `send` leaves for `confirmed`: the clock reading that went out and the moment it did.
struct SentClock {
  long long seconds = 0;
  // Steady, so that a change of the PC's own clock meanwhile does not distort the time gone.
  std::chrono::steady_clock::time_point at;
};

// The two functions of the Setting run at different times, so they share one SentClock through a
// shared_ptr that each holds by value. `send` has to run first; until then the values to compare
// with are not set.
Setting ClockSetting(std::string text) {
  auto sent = std::make_shared<SentClock>();
  Setting s;
  s.send = [=](Session& session, const InstrumentStatus&, std::string* what) {
    plat::LocalTime t;
    if (text == "now") {
      t = plat::ReadLocalClock();
    } else {
      std::smatch m;
      // ClockTextError ran this same pattern on the option's text, so the result is not tested and
      // the groups below are filled.
      std::regex_match(text, m, kClockText); // checked when parsed
      t = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
           std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])};
    }
    // Into the record and clamped, as the window's clock fields do it.
    std::string date, time;
    // Takes the clamped values out of the update. Both commands, the message and the later
    // comparison use this one copy, so they agree even if the status changes in between.
    InstrumentStatus shown;
    const bool ok = session.Command([&](ExchangeLink& link, StatusCell& status) {
      status.Update([&](InstrumentStatus& st) {
        // The record holds the year from 2000 on: 2026 becomes 26, and ClockSeconds and the
        // message add the 2000 again.
        st.clockYear = t.year - 2000;
        st.clockMonth = t.month;
        st.clockDay = t.day;
        st.clockHour = t.hour;
        st.clockMinute = t.minute;
        st.clockSecond = t.second;
        // Before the copy, so that `shown` holds what the instrument is really sent.
        ClampClock(st);
        shown = st;
      });
      return SendCommand(link, DateCommand(shown).c_str());
    });
    if (!ok) return kExitLost;
    // The window writes the date and the time back to back; an instrument
    // that looks at its command file now and then can miss the first of two
    // such writes, so the time follows after the pause a command gets.
    if (!SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) ||
        !session.Command(TimeCommand(shown)))
      return session.lost() ? kExitLost : kExitNotConfirmed;
    // Taken after the time command, as the instrument's clock starts from the new value about
    // then. The 100 ms pause makes `shown` a little old by now, which the 2 s allowance absorbs.
    sent->at = std::chrono::steady_clock::now();
    sent->seconds = ClockSeconds(shown);
    *what = Text<CliText::SentClock>(StrFormat("%04d-%02d-%02d %02d:%02d:%02d",
                                               2000 + shown.clockYear, shown.clockMonth,
                                               shown.clockDay, shown.clockHour, shown.clockMinute,
                                               shown.clockSecond));
    return kExitOk;
  };
  // The instrument's clock runs on after the command: compare with what was
  // sent plus the time gone since.
  s.confirmed = [=](const InstrumentStatus&, const InstrumentStatus& now) {
    const double gone =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent->at).count();
    // Sent 12:00:00 and read as 12:00:01 after 1.4 s gives |1 - 1.4| = 0.4, confirmed. A clock
    // still at 11:55:00 gives |-300 - 1.4| = 301.4, not confirmed. The status from before the
    // command plays no part.
    return std::fabs(static_cast<double>(ClockSeconds(now) - sent->seconds) - gone) <= 2.0;
  };
  return s;
}

} // namespace

// Each setting has its own shared value: an option fills it, and the callback keeps it alive,
// builds a Setting from it and leaves the result of RunSetting in opts.exitCode.
void AddSetCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* set = app.add_subcommand("set", "Change a setting of the instrument");
  set->require_subcommand(1);
  set->footer(std::string(kConfirmHelp) +
              "\n\nExamples:\n  dosedesk-cli set mode gamma\n  dosedesk-cli set threshold 0.5\n"
              "  dosedesk-cli set clock now");

  // An int although the user types a word: the transform swaps the word for its number before
  // CLI11 converts the text.
  auto mode = std::make_shared<int>();
  CLI::App* m = set->add_subcommand("mode", "Measurement mode: scan, gamma, dose, alpha or beta");
  m->add_option("MODE", *mode, "scan|gamma|dose|alpha|beta (any case)")
      ->required()
      ->transform(Words(ModeWords(), Text<CliText::WantedMode>()));
  m->footer(std::string(kConfirmHelp) + "\n\nExample:\n  dosedesk-cli set mode dose");
  m->callback([&opts, mode] { opts.exitCode = RunSetting(opts, ModeSetting(*mode)); });

  // Stays text all the way to ThresholdSetting; the check only makes sure that it is a decimal
  // number.
  auto value = std::make_shared<std::string>();
  // -1 means that --mode was not given, and the threshold is then that of the current mode.
  auto thresholdMode = std::make_shared<int>(-1);
  CLI::App* t =
      set->add_subcommand("threshold", "Alarm threshold of the current mode (or --mode M)");
  // For CLI11 an empty string from a check means valid, and other text is the error shown to the
  // user.
  t->add_option("VALUE", *value, "A number; clamped as the window clamps it (negative: 0)")
      ->required()
      ->check([](const std::string& s) { return IsDecimal(s) ? std::string() : Text<CliText::WantedNumber>(); });
  t->add_option("--mode", *thresholdMode,
                "The mode whose threshold is set (default: the current one)")
      ->type_name("M")
      ->transform(Words(ModeWords(), Text<CliText::WantedMode>()));
  t->footer(
      std::string(
          "Prints the clamped value that was sent, as the window's field shows it (\"%0.2f\").\n") +
      kConfirmHelp +
      "\n\nExamples:\n  dosedesk-cli set threshold 0.5\n  dosedesk-cli set threshold 250 --mode "
      "scan\n"
      "  dosedesk-cli set threshold -- -3     (sent as 0.00)");
  t->callback([&opts, value, thresholdMode] {
    opts.exitCode = RunSetting(opts, ThresholdSetting(*value, *thresholdMode));
  });

  auto onOff = std::make_shared<int>();
  CLI::App* b = set->add_subcommand(
      "background", "Background subtraction on (with the instrument's own sample) or off");
  b->add_option("STATE", *onOff, "on|off")
      ->required()
      ->transform(Words<int>({{"on", 1}, {"off", 0}}, Text<CliText::WantedOnOff>()));
  b->footer(std::string(kConfirmHelp) + "\n\nExample:\n  dosedesk-cli set background on");
  b->callback([&opts, onOff] { opts.exitCode = RunSetting(opts, BackgroundSetting(*onOff != 0)); });

  auto lang = std::make_shared<int>();
  CLI::App* l = set->add_subcommand("language", "The instrument's interface language: ru or en");
  // The numbers are this option's own: en is 1, so LanguageSetting gets true for English and false
  // for Russian.
  l->add_option("LANGUAGE", *lang, "ru|en")
      ->required()
      ->transform(Words<int>({{"ru", 0}, {"en", 1}}, Text<CliText::WantedLanguage>()));
  l->footer(std::string(kConfirmHelp) + "\n\nExample:\n  dosedesk-cli set language en");
  l->callback([&opts, lang] { opts.exitCode = RunSetting(opts, LanguageSetting(*lang != 0)); });

  auto clock = std::make_shared<std::string>();
  CLI::App* c =
      set->add_subcommand("clock", "The instrument's clock: the PC's time now, or a given one");
  // This check is what lets ClockSetting use the text without testing it again; a new accepted
  // form has to be added in both places.
  c->add_option("TIME", *clock,
                "now, or \"YYYY-MM-DD HH:MM:SS\" (the instrument keeps a two-digit year from 2000)")
      ->required()
      ->check(ClockTextError);
  c->footer(std::string("Confirmed when the instrument's clock is within 2 s of what was sent. ") +
            kConfirmHelp +
            "\n\nExamples:\n  dosedesk-cli set clock now\n  dosedesk-cli set clock \"2026-12-22 "
            "09:05:00\"");
  c->callback([&opts, clock] { opts.exitCode = RunSetting(opts, ClockSetting(*clock)); });
}

} // namespace cli
