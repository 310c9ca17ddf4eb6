// The instrument's title line: model name, serial number, manufacturing
// date and firmware, in the instrument's language (windows-1251).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct DeviceIdentity {
  int32_t deviceType = 0;
  int32_t serialNumber = 0;
  int32_t madeDate[3] = {0, 0, 0}; // as the instrument sends it: year, month, day
  std::string_view firmware;
  int language = 0;
};

std::string BuildDeviceTitle(const DeviceIdentity& id);

// The model name of a device type in a language (windows-1251), or nullptr
// when the type has none.
const char* DeviceModelName(int32_t deviceType, int language);
// The manufacturing date as the title writes it.
std::string DeviceMadeText(const DeviceIdentity& id);

// UTF-8 forms, for the terminal program: the title, the model name ("" when
// the type has none: see HasModelName) and the firmware text as the
// instrument sent it.
std::string DeviceTitleUtf8(const DeviceIdentity& id);
bool HasModelName(int32_t deviceType);
std::string DeviceModelNameUtf8(int32_t deviceType, int language);
std::string DeviceFirmwareUtf8(const DeviceIdentity& id);
