// Writes diaries for the tests with the diary writer's own row builders, so
// that what the tests read back is exactly what the window writes.
//
// Commands on standard input, one a line; the diary goes to standard output:
//   lang en|ru                      language of what follows
//   header                          header and header row
//   title TEXT                      a device-title row (TEXT as the window's title, windows-1251 from UTF-8)
//   rec DD.MM.YYYY HH:MM:SS MODE ALARM DOSE_USV MEASURE_S VALUE STAT_ERR
//   bulk N EPOCH PERIOD             N gamma records from EPOCH (UTC seconds) every PERIOD s, every 500th red
//   end                             the closing tags
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "diary/format.h"
#include "link/mode.h"
#include "text/texts.h"

namespace {

plat::LocalTime At(long long epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void SetValue(InstrumentStatus& st, double v) {
  switch (st.mode) {
    case ModeCode(Mode::Scan): st.countRate = v; break;
    case ModeCode(Mode::Gamma): st.doseRate = v; break;
    case ModeCode(Mode::Alpha): st.alphaFlux = v; break;
    case ModeCode(Mode::Beta): st.betaFlux = v; break;
    default: break;
  }
}

} // namespace

int main() {
  int language = 1;
  int number = 0;
  std::string line, out;
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "lang") {
      std::string l;
      in >> l;
      language = l == "ru" ? 0 : 1;
    } else if (cmd == "header") {
      out += DiaryHeader(language) + DiaryHeaderRow(language);
    } else if (cmd == "title") {
      std::string title = line.substr(line.find(' ') + 1);
      std::string row = TitleRowWithClosing(Utf8ToCp1251(title));
      out += row.substr(0, row.size() - kClosingTagsLen);
    } else if (cmd == "rec") {
      std::string date, time;
      int mode, alarm;
      double dose, measure, value, err;
      in >> date >> time >> mode >> alarm >> dose >> measure >> value >> err;
      plat::LocalTime t;
      std::sscanf(date.c_str(), "%d.%d.%d", &t.day, &t.month, &t.year);
      std::sscanf(time.c_str(), "%d:%d:%d", &t.hour, &t.minute, &t.second);
      InstrumentStatus st;
      st.language = language;
      st.mode = mode;
      st.dose = dose;
      st.measureTime = measure;
      st.statError = err;
      SetValue(st, value);
      out += RecordRow(++number, st, alarm, t);
    } else if (cmd == "bulk") {
      long long n, epoch, period;
      in >> n >> epoch >> period;
      InstrumentStatus st;
      st.language = language;
      st.mode = ModeCode(Mode::Gamma);
      for (long long i = 0; i < n; ++i) {
        st.doseRate = 0.1 + 0.05 * ((i * 7919) % 13) + (i % 500 == 250 ? 3.0 : 0.0);
        st.dose = 10 + i * 0.01;
        st.measureTime = 60 + i;
        st.statError = 5 + (i % 20);
        out += RecordRow(++number, st, i % 500 == 250, At(epoch + i * period));
        if (out.size() > (1 << 20)) flush();
      }
    } else if (cmd == "end") {
      out += kClosingTags;
    }
  }
  flush();
  return 0;
}
