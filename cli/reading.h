// The reading as the window shows it, in UTF-8: the evaluation's texts, the
// panel's info text, the bar and the alarm, from one status record.
#pragma once
#include <string>

#include "link/status.h"

namespace cli {

struct WindowReading {
  std::string modeTitle; // "Gamma", ...; empty for a mode the window has no title for
  std::string valueText; // "0.14"
  std::string unitText; // "uSv/h", "1/min•cm²"
  std::string infoText; // "Disp.= 15%", or "Time = 00:01:05" in Dose; empty in Scan
  std::string backgroundText; // "BKG = 0.00"
  // The panel draws backgroundText: subtraction is on (NaN counts as on,
  // as the check box has it) and the mode is not Dose, which has none.
  bool backgroundShown = false;
  double bar = 0; // fill of the threshold bar, 0..1
  bool alarm = false; // the window sounds its alarm
};
WindowReading ShowReading(const InstrumentStatus& st);

// The accumulated dose auto-ranged as the window shows it in Dose ("0.37", "uSv").
void ShowDose(const InstrumentStatus& st, std::string* value, std::string* unit);

} // namespace cli
