#include "ui/title.h"

#include <cstring>

#include "platform/common/strformat.h"
#include "ui/texts.h"

namespace {

// Entry of the model name for a device type, or -1 when the type has none.
int ModelEntry(int32_t deviceType) {
  if (deviceType >= 0 && deviceType <= 6) return 40 + deviceType;
  if (deviceType == 8) return 47;
  if (deviceType == 9) return 64;
  return -1;
}

} // namespace

const char* DeviceModelName(int32_t deviceType, int language) {
  const int model = ModelEntry(deviceType);
  return model >= 0 ? GetUiText(model, language) : nullptr;
}

std::string DeviceMadeText(const InstrumentStatus& st) {
  return StrFormat("%02d/%02d/%02d", static_cast<int>(st.madeDate[2]), static_cast<int>(st.madeDate[1]),
                   static_cast<int>(st.madeDate[0]));
}

std::string BuildDeviceTitle(const InstrumentStatus& st) {
  const int lang = st.language;
  std::string title;
  if (const char* model = DeviceModelName(st.deviceType, lang)) title += model;

  title += GetUiText(48, lang);
  title += StrFormat("%d", static_cast<int>(st.serialNumber));

  title += GetUiText(49, lang);
  title += DeviceMadeText(st);

  title += GetUiText(50, lang);
  // The parser keeps the firmware text terminated; never read past the field.
  title.append(st.firmwareVersion, strnlen(st.firmwareVersion, sizeof st.firmwareVersion));
  return title;
}
