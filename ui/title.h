#pragma once
#include <string>

#include "link/status.h"

// Model name, serial number, manufacturing date and firmware, in st.language.
std::string BuildDeviceTitle(const InstrumentStatus& st);
