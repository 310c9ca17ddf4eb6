// The instrument's title line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/texts.h"
#include "text/title.h"

namespace {

// Builds an instrument's identity from plain values, so that the tests can state each title case
// as one table row. BuildDeviceTitle joins the model name, serial number, date and firmware with
// the wording of the chosen language. It returns windows-1251, which the tests convert to UTF-8
// before comparing.
DeviceIdentity Instrument(int language, int deviceType, int serial, int y, int m, int d,
                          std::string_view firmware) {
  DeviceIdentity st;
  st.language = language;
  st.deviceType = deviceType;
  st.serialNumber = serial;
  // Stored year first but shown day first, padded to two digits: 15, 6, 3 becomes 03/06/15.
  st.madeDate[0] = y;
  st.madeDate[1] = m;
  st.madeDate[2] = d;
  st.firmware = firmware;
  return st;
}

// Types 0 to 6 take their model name from texts 40 to 46, type 8 from 47 and type 9 from 64.
// Without a name the title starts with the separator " , number ".
TEST(DeviceTitle, Cases) {
  struct Case {
    int language, deviceType, serial, y, m, d;
    const char* firmware;
    const char* title; // UTF-8
  } cases[] = {
      {1, 3, 815, 15, 6, 3, "2.1", "VTR-61ZE , number 815 , produced 03/06/15 , firmware 2.1"},
      {0, 3, 815, 15, 6, 3, "2.1", "VTR-61ZE , номер 815 , изготовлен 03/06/15 , версия ПО 2.1"},
      {1, 2, 1187, 19, 5, 14, "3.2", "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2"},
      {1, 0, 1, 1, 2, 3, "x", "SEVTA , number 1 , produced 03/02/01 , firmware x"},
      {0, 6, 1, 1, 2, 3, "x", "БЛОК ВАРДЕН , номер 1 , изготовлен 03/02/01 , версия ПО x"},
      {1, 8, 1, 1, 2, 3, "x", "VTR-50ZE1N , number 1 , produced 03/02/01 , firmware x"},
      {0, 9, 1, 1, 2, 3, "x",
       "Блок детектирования ПРАКС-95ЗЕ , номер 1 , изготовлен 03/02/01 , версия ПО x"},
      // No model name for 7, for unknown and for negative types.
      {1, 7, 5, 1, 2, 3, "", " , number 5 , produced 03/02/01 , firmware "},
      {1, 12, 5, 1, 2, 3, "", " , number 5 , produced 03/02/01 , firmware "},
      {1, -1, 5, 1, 2, 3, "", " , number 5 , produced 03/02/01 , firmware "},
      {1, 10, 5, 1, 2, 3, "", " , number 5 , produced 03/02/01 , firmware "},
      // Padding, long and negative numbers.
      {1, 1, -42, 2024, 100, 0, "1.0",
       "LORN-44KE , number -42 , produced 00/100/2024 , firmware 1.0"},
      // "%" and "<" are plain characters of the title.
      {1, 4, 1, 1, 2, 3, "%s%d<b>", "VTR-72ZE , number 1 , produced 03/02/01 , firmware %s%d<b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string t =
        BuildDeviceTitle(Instrument(c.language, c.deviceType, c.serial, c.y, c.m, c.d, c.firmware));
    EXPECT_EQ(Cp1251ToUtf8(t), c.title);
  }
}

TEST(DeviceTitle, ExtremeValuesFitWhole) {
  const int32_t kMin = -2147483647 - 1;
  std::string firmware(40, 'F');
  DeviceIdentity st = Instrument(0, 5, kMin, kMin, kMin, kMin, firmware);
  std::string expected =
      "Блок детектирования ПРАКС-93ЗЕ , номер -2147483648 , изготовлен "
      "-2147483648/-2147483648/-2147483648 , версия ПО " +
      firmware;
  std::string t = BuildDeviceTitle(st);
  EXPECT_EQ(Cp1251ToUtf8(t), expected);
  // Counts windows-1251 bytes: 30 for the model, 11 for each of the four numbers, 40 for the
  // firmware and 38 for wording and slashes make 152.
  EXPECT_GT(t.size(), 100u);
}

} // namespace
