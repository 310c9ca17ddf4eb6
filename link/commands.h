// Every command text sent to the instrument, with its clamps and formats.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "link/status.h"
#include "link/transport.h"
#include "text/texts.h"

std::string ModeCommand(int listIndex); // "S%d"
std::string DevicePeriodCommand(int listIndex); // "R%d"
// The device diary's periods by that index (the window's list items).
inline constexpr UiText kDevicePeriodTexts[] = {kTxtOff, kTxtMin1, kTxtMin5, kTxtMin30};
inline constexpr int kDevicePeriodCount = 4;
static_assert(sizeof kDevicePeriodTexts / sizeof kDevicePeriodTexts[0] == kDevicePeriodCount);
std::string BackgroundOnCommand(double sample); // "P%0.5f"
inline constexpr const char* kBackgroundOff = "P0";
inline constexpr const char* kClearDose = "d";
inline constexpr const char* kClearDeviceDiary = "e";
inline constexpr const char* kWriteDeviceDiary = "V";
inline constexpr const char* kPoll = "2";
std::string LanguageCommand(int language); // "Q0" / "Q1"

// A threshold goes out with this many decimals (so in steps of 0.01), from
// a field that holds this many characters.
inline constexpr int kThresholdDecimals = 2;
inline constexpr std::size_t kThresholdTextMax = 31;

struct ThresholdCommand {
  bool valid = false; // false for a mode the table has no row for: nothing is sent
  std::string text; // e.g. "C1000.00"
  float clamped = 0; // shown in the field with "%0.2f"
};
ThresholdCommand MakeThresholdCommand(const char* fieldText, int mode);

// Sends the threshold command of the current mode.
struct ThresholdSent {
  int result = 0; // SendCommand's (0 when nothing had to be sent)
  bool sent = false; // the mode has a threshold command, and it went to SendCommand
  float clamped = 0; // the value sent, to be shown with "%0.2f"
};
[[nodiscard]] ThresholdSent SendThreshold(ExchangeLink& link, const StatusCell& status,
                                          const char* fieldText);

// Stores new clock values into the record (store, when given), clamps the
// six clock fields in place and formats them, all in one update of the
// record; then sends the date and the time.
[[nodiscard]] int SendClock(ExchangeLink& link, StatusCell& status,
                            const std::function<void(InstrumentStatus&)>& store = nullptr);
// Sends the PC's clock through SendClock, stored in the same update.
[[nodiscard]] int SyncClockWithPc(ExchangeLink& link, StatusCell& status);

std::string DateCommand(const InstrumentStatus& st); // "u%02d,%02d,%02d\r"
std::string TimeCommand(const InstrumentStatus& st); // "t%02d,%02d,%02d\r"
void ClampClock(InstrumentStatus& st);
