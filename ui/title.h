#pragma once
#include <string>

#include "link/status.h"

// Model name, serial number, manufacturing date and firmware, in st.language.
std::string BuildDeviceTitle(const InstrumentStatus& st);

// The model name of a device type in a language (windows-1251), or nullptr
// when the type has none.
const char* DeviceModelName(int32_t deviceType, int language);
// The manufacturing date as the title writes it.
std::string DeviceMadeText(const InstrumentStatus& st);
